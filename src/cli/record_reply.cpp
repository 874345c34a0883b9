/*
 * Sorts a record's error text into three outcomes; the two gateway codes are tested first, because
 * the prefix test after them counts every other exception as an answer.
 */
#include "cli/record_reply.h"

#include "protocol/no_answer.h"
#include "protocol/reply_check.h"

namespace ph::cli {

SensorReply ReplyOf(const Record& r) {
    for (const std::uint8_t code : {kGatewayPathUnavailable, kGatewayTargetSilent}) {
        if (r.error == FaultToken(ReplyFault::Exception, code)) return SensorReply::NoAnswer;
    }
    if (r.error.empty() || r.error.rfind("exception:", 0) == 0) return SensorReply::Answered;
    if (r.error == "overrun") return SensorReply::NotAsked;
    return SensorReply::NoAnswer;
}

}  // namespace ph::cli
