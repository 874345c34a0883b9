/*
 * Reckons how long characters, silences and whole exchanges hold the line at a given baud rate.
 */
#include "poll/line_timing.h"

#include "poll/measured_values.h"
#include "protocol/data_query.h"
#include "protocol/register_map.h"

namespace ph::cli {

using std::chrono::microseconds;

// Fractions of a microsecond are cut off: 3.5 characters at 9600 baud give 4010 us.
microseconds CharsTime(double chars, int baud) {
    return microseconds(static_cast<long long>(chars * kBitsPerChar * 1000000.0 / baud));
}

microseconds FrameSilence(int baud, int gapMs) { return CharsTime(3.5, baud) + std::chrono::milliseconds(gapMs); }

microseconds DataQueryWireTime(int baud) { return ph::DataQueryWireTime(baud, DataQueryRegistersInForce()); }

// At 9600 baud the wire part is 30.9 ms, rounded up to 31 before the 10 are added.
std::chrono::milliseconds ServeTimeoutDefault(int baud) {
    constexpr int kLongestSensorReply = reg::kDataQueryReplyBase + 2 * reg::kMaxDataLength;
    constexpr std::chrono::milliseconds kTurnRound{10};
    const auto wire = CharsTime(reg::kFrameSize + kLongestSensorReply, baud);
    return std::chrono::ceil<std::chrono::milliseconds>(wire) + kTurnRound;
}

}  // namespace ph::cli
