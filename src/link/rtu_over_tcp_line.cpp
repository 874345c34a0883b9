#include "link/rtu_over_tcp_line.h"

#include <algorithm>

#include "link/serial_line.h"

namespace ph::link {

namespace {

// A damaged or foreign reply is complete once the stream has been quiet
// this long, as on the serial line.
constexpr std::chrono::milliseconds kQuietAfterBadCheck{30};

}  // namespace

std::size_t RtuOverTcpLine::drain() {
    return drainInto([](const std::uint8_t*, std::size_t) {});
}

Exchange RtuOverTcpLine::exchange(const RequestFrame& frame, const ExpectedReply& expected,
                                  std::chrono::milliseconds timeout) {
    Exchange ex;
    if (fd_ < 0) {
        ex.portLost = true;
        return ex;
    }
    showSent(frame.data(), frame.size());
    if (!sendAll(frame.data(), frame.size(), SteadyClock::now() + timeout)) {
        ex.portLost = true;
        return ex;
    }
    const auto deadline = lastActivity_ + timeout;
    ReplyFramer framer(expected);
    ByteVector shown;
    while (true) {
        auto wakeAt = deadline;
        if (framer.sawBadCheck() || framer.sawMismatch()) wakeAt = std::min(deadline, lastActivity_ + kQuietAfterBadCheck);
        const Ready ready = waitReadable(wakeAt);
        if (ready == Ready::Stop) {
            ex.stopped = true;
            break;
        }
        if (ready == Ready::Failed) {
            ex.portLost = true;
            break;
        }
        if (ready == Ready::Data) {
            std::uint8_t buf[kNetReadChunk];
            std::size_t got = 0;
            const Read r = readSome(buf, sizeof buf, got);
            if (r == Read::Failed) {
                ex.portLost = true;
                break;
            }
            if (r == Read::Data) {
                if (verbose_) shown.insert(shown.end(), buf, buf + std::min(got, kShownBytes - std::min(kShownBytes, shown.size())));
                if (framer.feed(buf, got)) break;
            }
        }
        if (SteadyClock::now() >= wakeAt) break;
    }
    ex.received = framer.received();
    showReceived("", shown, ex.received);
    if (framer.complete()) {
        ex.frame = framer.frame();
        ex.fault = framer.isException() ? ReplyFault::Exception : ReplyFault::None;
        ex.exceptionCode = framer.exceptionCode();
    } else {
        ex.fault = framer.faultWithoutFrame();
    }
    return ex;
}

}  // namespace ph::link
