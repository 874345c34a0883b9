#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "link/line/line.h"

// The exchange every backend of the command-line master runs once its
// request is out: one ppoll on the line and the stop pipe, a read, the
// bytes fed to whatever cuts the reply out of the stream, until that says
// the reply is whole, the wait runs out, a stop comes or the line fails.
// What reads the descriptor and what the bytes are fed to are each
// backend's own; the loop is a template so that an exchange costs no call
// through a pointer.
namespace ph::link {

// A damaged or foreign reply is complete once the line has been quiet
// this long.
constexpr std::chrono::milliseconds kQuietAfterBadCheck{30};
// One read takes what a tty or a socket holds at once.
constexpr std::size_t kLineReadChunk = 4096;
// The longest a drain reads before the request goes out regardless.
constexpr std::chrono::milliseconds kDrainLimit{20};
// The most received bytes a verbose line shows; the rest are counted.
constexpr std::size_t kShownBytes = 512;

// One read from the line. Failed: the device or the peer is gone.
enum class LineRead { Data, Nothing, Failed };
// What a feed made of the bytes: Lost, the stream cannot be followed.
enum class Fed { More, Whole, Lost };

// What is left of the wait for a deadline, as ppoll takes it.
timespec TimeLeft(SteadyClock::time_point deadline);

// Keeps the first kShownBytes for the verbose line.
void KeepShown(ByteVector& shown, const std::uint8_t* data, std::size_t size);

// One --verbose line, in the window's hex text: "TX: 01 03 ... " for a
// request, "RX: 01 03 ..." for what came in, then what the tail says. Made
// in place and written whole, so that printing frames costs no allocation.
void PrintFrame(bool sent, const std::uint8_t* bytes, std::size_t size, std::size_t total, const char* tail);

// When the wait for a reply ends: at the deadline, or sooner once a
// damaged or foreign reply has been followed by silence.
inline SteadyClock::time_point ReplyWakeAt(const ReplyFramer& framer, SteadyClock::time_point deadline,
                                           SteadyClock::time_point lastActivity) {
    if (framer.sawBadCheck() || framer.sawMismatch()) return std::min(deadline, lastActivity + kQuietAfterBadCheck);
    return deadline;
}

// The framer's verdict, into the exchange.
void TakeFramed(const ReplyFramer& framer, Exchange& ex);

// read(buf, size, n) -> LineRead; feed(data, size) -> Fed; wakeAt() -> the
// time this round of the wait ends. shown: null unless verbose.
template <class ReadSome, class Feed, class WakeAt>
void AwaitReply(int fd, StopSignals& stops, ReadSome&& read, Feed&& feed, WakeAt&& wakeAt, ByteVector* shown,
                Exchange& ex) {
    while (true) {
        const SteadyClock::time_point wake = wakeAt();
        const timespec ts = TimeLeft(wake);
        pollfd p[2] = {{fd, POLLIN, 0}, {stops.fd(), POLLIN, 0}};
        const int n = ::ppoll(p, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR) {
            ex.portLost = true;
            return;
        }
        if (n > 0 && (p[1].revents & POLLIN)) {
            stops.collect();
            if (stops.stopRequested()) {
                ex.stopped = true;
                return;
            }
        }
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            std::uint8_t buf[kLineReadChunk];
            std::size_t got = 0;
            const LineRead r = read(buf, sizeof buf, got);
            if (r == LineRead::Data) {
                if (shown) KeepShown(*shown, buf, got);
                const Fed f = feed(buf, got);
                if (f == Fed::Whole) return;
                if (f == Fed::Lost) {
                    ex.portLost = true;
                    return;
                }
            }
            if (r == LineRead::Failed || (r == LineRead::Nothing && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))) {
                ex.portLost = true;
                return;
            }
        }
        // Checked whatever woke the wait: a line that never falls silent
        // still ends it at the deadline.
        if (SteadyClock::now() >= wake) return;
    }
}

}  // namespace ph::link
