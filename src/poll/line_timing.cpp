#include "poll/line_timing.h"

#include "protocol/register_map.h"

namespace ph::cli {

using std::chrono::microseconds;

microseconds CharsTime(double chars, int baud) {
    return microseconds(static_cast<long long>(chars * kBitsPerChar * 1000000.0 / baud));
}

microseconds FrameSilence(int baud, int gapMs) { return CharsTime(3.5, baud) + std::chrono::milliseconds(gapMs); }

microseconds DataQueryWireTime(int baud) {
    // The frames at 10 bits a character, as an 8N1 line carries them: the
    // warning estimates what the line will do, not the worst case.
    constexpr long kBitsOnA8N1Line = 10;
    const double chars = reg::kFrameSize + reg::kDataQueryReplyBase + 2 * 3;
    return microseconds(static_cast<long long>(chars * kBitsOnA8N1Line * 1000000.0 / baud)) + 2 * CharsTime(3.5, baud);
}

std::chrono::milliseconds ServeTimeoutDefault(int baud) {
    constexpr int kLongestSensorReply = reg::kDataQueryReplyBase + 2 * reg::kMaxDataLength;
    constexpr std::chrono::milliseconds kTurnRound{10};
    const auto wire = CharsTime(reg::kFrameSize + kLongestSensorReply, baud);
    return std::chrono::ceil<std::chrono::milliseconds>(wire) + kTurnRound;
}

}  // namespace ph::cli
