#pragma once

#include <cstdint>
#include <string>

#include "protocol/reply_check.h"

// What became of one poll of one address. Code decides on the kind; the
// word a record carries ("timeout", "exception:illegal-data-address") is
// made from it only when the record is written.
namespace ph::cli {

struct Outcome {
    enum class Kind : std::uint8_t { Ok, Timeout, Crc, Length, Mismatch, Exception, Overrun, PortLost };

    Kind kind = Kind::Ok;
    std::uint8_t exceptionCode = 0;  // with Exception only

    static constexpr Outcome Of(Kind k) { return {k, 0}; }
    static constexpr Outcome ExceptionReply(std::uint8_t code) { return {Kind::Exception, code}; }
    // The reply check's verdict; None is Ok.
    static Outcome OfFault(ReplyFault fault, std::uint8_t exceptionCode);

    constexpr bool ok() const { return kind == Kind::Ok; }
    friend constexpr bool operator==(Outcome a, Outcome b) {
        return a.kind == b.kind && a.exceptionCode == b.exceptionCode;
    }
    friend constexpr bool operator!=(Outcome a, Outcome b) { return !(a == b); }
};

// The record's word: empty for Ok, else "timeout", "crc", "length",
// "mismatch", "exception:<name>", "overrun" or "port-lost".
std::string OutcomeWord(Outcome o);

}  // namespace ph::cli
