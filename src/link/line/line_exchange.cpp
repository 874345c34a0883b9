#include "link/line/line_exchange.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace ph::link {

timespec TimeLeft(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return {0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void KeepShown(ByteVector& shown, const std::uint8_t* data, std::size_t size) {
    const std::size_t room = kShownBytes - std::min(kShownBytes, shown.size());
    shown.insert(shown.end(), data, data + std::min(room, size));
}

void PrintFrame(bool sent, const std::uint8_t* bytes, std::size_t size, std::size_t total, const char* tail) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char line[16 + 3 * kShownBytes + 64];
    std::size_t at = 0;
    for (const char c : std::string_view(sent ? "TX: " : "RX:")) line[at++] = c;
    for (std::size_t i = 0; i < std::min(size, kShownBytes); ++i) {
        if (!sent) line[at++] = ' ';
        line[at++] = kDigits[bytes[i] >> 4];
        line[at++] = kDigits[bytes[i] & 0x0F];
        if (sent) line[at++] = ' ';
    }
    const int more = std::snprintf(line + at, sizeof line - at, "%s%s\n",
                                   total > kShownBytes ? (" ... (" + std::to_string(total) + " bytes)").c_str() : "",
                                   tail);
    const std::size_t tailLength = std::min(static_cast<std::size_t>(std::max(0, more)), sizeof line - at - 1);
    std::fwrite(line, 1, at + tailLength, stderr);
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
