/*
 * Helpers the line backends share around one exchange: the time left for a ppoll, the capped copy
 * and the text of verbose frames, and the framer's verdict moved into the Exchange. KeepShown caps
 * what is stored while its caller counts the bytes, and PrintFrame compares that total with the
 * cap to tell that some were left out.
 */
#include "link/line/line_exchange.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/hex_text.h"

namespace ph::link {

timespec TimeLeft(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    // A negative timespec would make ppoll fail with EINVAL, so a past deadline becomes a poll
    // that returns at once.
    if (left <= SteadyClock::duration::zero()) return {0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void KeepShown(ByteVector& shown, const std::uint8_t* data, std::size_t size) {
    // With 500 bytes kept and 100 more coming, room is 12. The inner min keeps the unsigned
    // subtraction from wrapping.
    const std::size_t room = kShownBytes - std::min(kShownBytes, shown.size());
    shown.insert(shown.end(), data, data + std::min(room, size));
}

void PrintFrame(bool sent, const std::uint8_t* bytes, std::size_t size, std::size_t total, const char* tail) {
    const std::size_t shown = std::min(size, kShownBytes);
    std::string line = sent ? "TX: " + SentCommandText(bytes, shown) : "RX:" + ReceivedText(bytes, shown);
    if (total > kShownBytes) line += " ... (" + std::to_string(total) + " bytes)";
    line += tail;
    line += '\n';
    // One write, so that the line never mixes with another thread's.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void TakeFramed(const ReplyFramer& framer, Exchange& ex) {
    if (framer.complete()) {
        ex.frame = framer.frame();
        ex.fault = framer.isException() ? ReplyFault::Exception : ReplyFault::None;
        ex.exceptionCode = framer.exceptionCode();
    } else {
        ex.fault = framer.faultWithoutFrame();
    }
}

}  // namespace ph::link
