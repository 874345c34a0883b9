#pragma once

#include "poll/answer_streak.h"
#include "poll/record.h"

namespace ph::cli {

// What a record says of its sensor: an exception reply is still an
// answer, but not a gateway's word that the sensor behind it was silent;
// an overrun asked nothing of the sensor; any other outcome (timeout,
// crc, length, mismatch, port-lost) is no answer.
SensorReply ReplyOf(const Record& r);

}  // namespace ph::cli
