/*
 * Runs a TCP socket as a line: connects, sends with a deadline, reads without blocking, empties
 * late bytes and sleeps until a time or a signal from the stop pipe. An fd_ of -1 means closed,
 * and reads, requests and drains test it first. Sends and reads stamp lastActivity_, from which
 * the derived lines count their reply deadline. A failed read or send does not close the socket
 * here; it is reported as Read::Failed or portLost.
 */
#include "link/line/network_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/line/line_exchange.h"
#include "link/line/tcp_connect.h"

namespace ph::link {

NetworkLine::NetworkLine(StopSignals& stops, std::string name, LineUrl url, std::chrono::milliseconds connectLimit,
                         bool verbose)
    : stops_(stops), name_(std::move(name)), url_(std::move(url)), connectLimit_(connectLimit), verbose_(verbose) {}

NetworkLine::~NetworkLine() { close(); }

// Resetting fd_ matters as much as closing: the destructor closes again, and by then the old
// number may belong to another descriptor of the process.
void NetworkLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

OpenResult NetworkLine::open() {
    close();
    // The URL is added in brackets when the port was given under another name, such as COM3; a
    // port given as that URL is not named twice.
    const std::string where = name_ == LineUrlText(url_) ? name_ : name_ + " (" + LineUrlText(url_) + ")";
    const TcpConnectResult c = ConnectTcp(url_.host, url_.port, connectLimit_, stops_);
    if (c.fd < 0) {
        // Refused, unreachable, no such name, no answer: as a missing
        // device, which the poll waits for.
        return {OpenError::Missing, "port " + where + " cannot be reached: " + c.error};
    }
    fd_ = c.fd;
    lastActivity_ = SteadyClock::time_point{};
    // Called after fd_ is set and before any byte crosses the new connection, so a derived line
    // can drop stream state left from the old one.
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
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Read::Nothing;
    return Read::Failed;  // 0: the device server closed; else reset
}

// A send may take part of the data, so done marks where the next one starts. The deadline limits
// the waits for room in the socket buffer, not the sends themselves.
bool NetworkLine::sendAll(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a connection the peer closed is a lost port, not
        // a SIGPIPE that ends the program.
        const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const timespec ts = TimeLeft(deadline);
        pollfd p{fd_, POLLOUT, 0};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    lastActivity_ = SteadyClock::now();
    return true;
}

bool NetworkLine::sendRequest(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout,
                              Exchange& ex) {
    if (fd_ < 0) {
        ex.portLost = true;
        return false;
    }
    showSent(data, size);
    // The reply timeout limits the send too. The derived lines then count a fresh timeout from the
    // end of the send, so an exchange can last about twice the value.
    if (!sendAll(data, size, SteadyClock::now() + timeout)) {
        ex.portLost = true;
        return false;
    }
    return true;
}

std::size_t NetworkLine::drainInto(const std::function<void(const std::uint8_t*, std::size_t)>& took) {
    if (fd_ < 0) return 0;
    ByteVector shown;
    std::size_t total = 0;
    const auto until = SteadyClock::now() + kDrainLimit;
    // The time is checked after a chunk, so at least one read is made, and a peer that sends
    // without pause cannot hold the request back much past kDrainLimit.
    do {
        std::uint8_t buf[kLineReadChunk];
        std::size_t n = 0;
        const Read r = readSome(buf, sizeof buf, n);
        if (r == Read::Failed) {
            // Left for the exchange to find: it reports the lost port.
            break;
        }
        if (r != Read::Data) break;
        total += n;
        took(buf, n);
        if (verbose_) KeepShown(shown, buf, n);
    } while (SteadyClock::now() < until);
    if (total > 0) showReceived(" (late, discarded)", shown, total);
    return total;
}

WaitEnd NetworkLine::waitUntil(SteadyClock::time_point t, bool) {
    if (SteadyClock::now() >= t) return stops_.stopRequested() ? WaitEnd::Stop : WaitEnd::Time;
    // The time left is worked out anew each round, so signals and other wakeups do not lengthen
    // the wait. A stop is seen by this condition after collect and returned below the loop.
    while (!stops_.stopRequested()) {
        const timespec ts = TimeLeft(t);
        pollfd p{stops_.fd(), POLLIN, 0};
        const int n = ::ppoll(&p, 1, &ts, nullptr);
        if (n > 0 && (p.revents & POLLIN)) {
            stops_.collect();
            if (stops_.takeWake()) return WaitEnd::Wake;
            continue;
        }
        if (n == 0 || SteadyClock::now() >= t) return WaitEnd::Time;
    }
    return WaitEnd::Stop;
}

void NetworkLine::showSent(const std::uint8_t* data, std::size_t size) const {
    if (verbose_) PrintFrame(true, data, size, size, "");
}

void NetworkLine::showReceived(const char* what, const ByteVector& shown, std::size_t total) const {
    if (verbose_ && total > 0) PrintFrame(false, shown.data(), shown.size(), total, what);
}

}  // namespace ph::link
