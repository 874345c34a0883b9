/*
 * Holds what the TCP lines share: opening and closing the connection, timed reading and sending,
 * draining and the verbose trace. open gets its descriptor from ConnectTcp, and the other methods
 * work on fd_, where a negative value means closed. Waits for a reply or for a point in time poll
 * the stop pipe as well. Read errors are returned rather than acted on, so the caller decides when
 * to close.
 */
#include "link/network_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/serial_line.h"
#include "link/tcp_connect.h"
#include "protocol/hex_text.h"

namespace ph::link {

namespace {

// Splits the time left for ppoll: 1.5 s becomes {1, 500000000}. A past deadline gives zero, since
// ppoll refuses a negative time.
timespec TimeLeft(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return {0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

NetworkLine::NetworkLine(StopSignals& stops, std::string name, LineUrl url, std::chrono::milliseconds connectLimit,
                         bool verbose)
    : stops_(stops), name_(std::move(name)), url_(std::move(url)), connectLimit_(connectLimit), verbose_(verbose) {}

NetworkLine::~NetworkLine() { close(); }

// May be called repeatedly: setting fd_ to -1 keeps a second call from closing a number the system
// may have given to something else.
void NetworkLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

OpenResult NetworkLine::open() {
    // The old connection goes first, so a failed open leaves the line closed rather than on its
    // former socket.
    close();
    const std::string where = name_ == LineUrlText(url_) ? name_ : name_ + " (" + LineUrlText(url_) + ")";
    const TcpConnectResult c = ConnectTcp(url_.host, url_.port, connectLimit_, stops_);
    if (c.fd < 0) {
        // Refused, unreachable, no such name, no answer: as a missing
        // device, which the poll waits for.
        return {OpenError::Missing, "port " + where + " cannot be reached: " + c.error};
    }
    fd_ = c.fd;
    // The activity of the previous connection does not count for this one. connected() runs last,
    // when fd_ is already valid.
    lastActivity_ = SteadyClock::time_point{};
    connected();
    return {};
}

NetworkLine::Read NetworkLine::readSome(std::uint8_t* buf, std::size_t size, std::size_t& n) {
    n = 0;
    if (fd_ < 0) return Read::Failed;
    const ssize_t got = ::recv(fd_, buf, size, MSG_DONTWAIT);
    if (got > 0) {
        n = static_cast<std::size_t>(got);
        lastActivity_ = SteadyClock::now();
        return Read::Data;
    }
    // Nothing to read yet, or a signal came between: the connection stands and the caller may wait
    // again.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Read::Nothing;
    return Read::Failed;  // 0: the device server closed; else reset
}

// Returns true only when every byte was handed to the kernel. A false may follow a partial send,
// so the peer can be left with the start of a request; exchange treats that as a lost port.
bool NetworkLine::sendAll(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a connection the peer closed is a lost port, not
        // a SIGPIPE that ends the program.
        const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // send may take less than offered: if 5 of 12 bytes go, the next turn offers the
            // remaining 7 from data + 5.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Reached when the send buffer is full. The wait for room ends at the deadline, which is
        // shared by all turns.
        const timespec ts = TimeLeft(deadline);
        pollfd p{fd_, POLLOUT, 0};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    lastActivity_ = SteadyClock::now();
    return true;
}

NetworkLine::Ready NetworkLine::waitReadable(SteadyClock::time_point wakeAt) {
    while (true) {
        const timespec ts = TimeLeft(wakeAt);
        pollfd p[2] = {{fd_, POLLIN, 0}, {stops_.fd(), POLLIN, 0}};
        const int n = ::ppoll(p, 2, &ts, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Ready::Failed;
        // The stop pipe comes before the data, so a stop is reported even when a reply is waiting.
        // A wake that is no stop is collected and the wait goes on.
        if (n > 0 && (p[1].revents & POLLIN)) {
            stops_.collect();
            if (stops_.stopRequested()) return Ready::Stop;
        }
        // A hangup or error counts as Data too: the readSome that follows meets the end or the
        // error and reports Failed, after any bytes still queued have been read.
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return Ready::Data;
        if (SteadyClock::now() >= wakeAt) return Ready::Time;
    }
}

// Reads what has already arrived without waiting, and hands each chunk to took. The pointer is
// good only during that call, as the buffer is reused.
std::size_t NetworkLine::drainInto(const std::function<void(const std::uint8_t*, std::size_t)>& took) {
    if (fd_ < 0) return 0;
    ByteVector shown;
    std::size_t total = 0;
    // Bounds the loop by time, since a peer that never pauses would otherwise keep it reading. At
    // least one read is made in any case.
    const auto until = SteadyClock::now() + kDrainLimit;
    do {
        std::uint8_t buf[kNetReadChunk];
        std::size_t n = 0;
        const Read r = readSome(buf, sizeof buf, n);
        if (r == Read::Failed) {
            // Left for the exchange to find: it reports the lost port.
            break;
        }
        if (r != Read::Data) break;
        total += n;
        took(buf, n);
        if (verbose_) shown.insert(shown.end(), buf, buf + std::min(n, kShownBytes - std::min(kShownBytes, shown.size())));
    } while (SteadyClock::now() < until);
    if (total > 0) showReceived("(late, discarded)", shown, total);
    return total;
}

// The second parameter goes unused: no device is watched on a network line. With t already past,
// the pipe is not polled and the answer is Stop or Time.
WaitEnd NetworkLine::waitUntil(SteadyClock::time_point t, bool) {
    if (SteadyClock::now() >= t) return stops_.stopRequested() ? WaitEnd::Stop : WaitEnd::Time;
    while (!stops_.stopRequested()) {
        const timespec ts = TimeLeft(t);
        pollfd p{stops_.fd(), POLLIN, 0};
        const int n = ::ppoll(&p, 1, &ts, nullptr);
        if (n > 0 && (p.revents & POLLIN)) {
            stops_.collect();
            if (stops_.takeWake()) return WaitEnd::Wake;
            // Neither a time nor a wake: the loop condition decides whether it was a stop.
            continue;
        }
        if (n == 0 || SteadyClock::now() >= t) return WaitEnd::Time;
    }
    return WaitEnd::Stop;
}

void NetworkLine::showSent(const std::uint8_t* data, std::size_t size) const {
    if (verbose_) std::fprintf(stderr, "TX: %s\n", SentCommandText(data, size).c_str());
}

// shown may hold just the start of the data; total is the real count and adds the "... (n bytes)"
// note when it exceeds kShownBytes.
void NetworkLine::showReceived(const char* what, const ByteVector& shown, std::size_t total) const {
    if (!verbose_ || total == 0) return;
    const std::string more = total > kShownBytes ? " ... (" + std::to_string(total) + " bytes)" : std::string();
    std::fprintf(stderr, "RX:%s%s%s%s\n", ReceivedText(shown.data(), shown.size()).c_str(), more.c_str(),
                 *what ? " " : "", what);
}

}  // namespace ph::link
