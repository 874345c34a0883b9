/*
 * Maps the reply check's verdict to an outcome, and an outcome to the word its record carries.
 */
#include "poll/outcome.h"

namespace ph::cli {

// The code is kept for Exception alone and is 0 otherwise: equality compares it too, so two
// timeouts must not differ by it.
Outcome Outcome::OfFault(ReplyFault fault, std::uint8_t exceptionCode) {
    switch (fault) {
        case ReplyFault::None: return Of(Kind::Ok);
        case ReplyFault::Timeout: return Of(Kind::Timeout);
        case ReplyFault::Crc: return Of(Kind::Crc);
        case ReplyFault::Length: return Of(Kind::Length);
        case ReplyFault::Mismatch: return Of(Kind::Mismatch);
        case ReplyFault::Exception: return ExceptionReply(exceptionCode);
    }
    // Reached only by a value that no case names.
    return Of(Kind::Ok);
}

std::string OutcomeWord(Outcome o) {
    switch (o.kind) {
        case Outcome::Kind::Ok: return {};
        case Outcome::Kind::Timeout: return "timeout";
        case Outcome::Kind::Crc: return "crc";
        case Outcome::Kind::Length: return "length";
        case Outcome::Kind::Mismatch: return "mismatch";
        case Outcome::Kind::Exception: return "exception:" + ExceptionToken(o.exceptionCode);
        case Outcome::Kind::Overrun: return "overrun";
        case Outcome::Kind::PortLost: return "port-lost";
    }
    return {};
}

}  // namespace ph::cli
