#include "cli/record_reply.h"

namespace ph::cli {

SensorReply ReplyOf(const Record& r) {
    if (r.error.empty() || r.error.rfind("exception:", 0) == 0) return SensorReply::Answered;
    if (r.error == "overrun") return SensorReply::NotAsked;
    return SensorReply::NoAnswer;
}

}  // namespace ph::cli
