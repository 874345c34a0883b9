/*
 * Sorts a record's outcome into answered, not answered or not asked, which AnswerStreak takes in
 * when the alarm is stamped.
 */
#include "poll/record_reply.h"

#include "protocol/no_answer.h"

namespace ph::cli {

SensorReply ReplyOf(const Record& r) {
    switch (r.outcome.kind) {
        case Outcome::Kind::Ok: return SensorReply::Answered;
        case Outcome::Kind::Exception:
            return IsGatewayNoAnswer(r.outcome.exceptionCode) ? SensorReply::NoAnswer : SensorReply::Answered;
        case Outcome::Kind::Overrun: return SensorReply::NotAsked;
        case Outcome::Kind::Timeout:
        case Outcome::Kind::Crc:
        case Outcome::Kind::Length:
        case Outcome::Kind::Mismatch:
        case Outcome::Kind::PortLost: return SensorReply::NoAnswer;
    }
    // The switch has no default, so compilers can warn of a kind left out; a value outside the
    // enumerators counts as no answer.
    return SensorReply::NoAnswer;
}

}  // namespace ph::cli
