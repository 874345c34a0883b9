/*
 * Runs a tty as a line. QSerialPort opens, locks and configures the port; after that the reads,
 * writes and polls go straight to its descriptor, kept in fd_. An exchange writes the request and
 * waits in AwaitReply while a ReplyFramer decides when the reply is whole, and drain discards what
 * came too late. Between exchanges waitUntil sleeps until a time, a stop, a wake or, while the
 * port is closed, its return.
 */
#include "link/line/serial_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSerialPort>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/line/line_exchange.h"
#include "link/core/port_target.h"
#include "link/core/refused_open.h"

namespace ph::link {

namespace {

using std::chrono::milliseconds;

// Busy and Unknown share the return below. With no default label, a compiler can warn here when a
// new kind is added.
OpenError ToOpenError(RefusedOpen kind) {
    switch (kind) {
        case RefusedOpen::Permission: return OpenError::Permission;
        case RefusedOpen::StaleLock: return OpenError::StaleLock;
        case RefusedOpen::ExclusiveLeft: return OpenError::ExclusiveLeft;
        case RefusedOpen::Busy:
        case RefusedOpen::Unknown: break;
    }
    return OpenError::Busy;
}

}  // namespace

SerialLine::SerialLine(StopSignals& stops, std::string path, int baud, bool rs485, bool verbose)
    : stops_(stops), path_(std::move(path)), baud_(baud), rs485_(rs485), verbose_(verbose) {}

SerialLine::~SerialLine() { close(); }

// port_ owns the descriptor and fd_ is a copy of its handle. Both are cleared together, or later
// reads could reach a number that now belongs to something else.
void SerialLine::close() {
    if (port_) port_->close();
    port_.reset();
    fd_ = -1;
}

OpenResult SerialLine::open() {
    const std::string& path = path_;
    const int baud = baud_;
    const bool rs485 = rs485_;
    // Starting from a closed port means that each failure below leaves the line closed, whatever
    // it was before.
    close();
    // The device itself, so that the lock file names the same port
    // whichever link reaches it.
    const PortTarget target = ResolveTarget(path);
    if (!target.isDevice()) {
        return {OpenError::Other, "port " + path + " names the network address " + target.path +
                                      ", which this program does not open"};
    }
    // Told apart before the general test, which reports every other error as a missing port.
    if (target.error == EACCES) {
        return {OpenError::Permission, "port " + path + " is not permitted: " + std::strerror(target.error)};
    }
    if (target.error != 0) return {OpenError::Missing, "port " + path + " is missing: " + std::strerror(target.error)};
    const std::string& device = target.path;
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromStdString(device));
    if (!port_->open(QIODevice::ReadWrite)) {
        // The error and its text are read before the reset destroys the object that holds them.
        const auto err = port_->error();
        const std::string why = port_->errorString().toStdString();
        port_.reset();
        if (err == QSerialPort::DeviceNotFoundError) {
            return {OpenError::Missing, "port " + path + " is missing: " + why};
        }
        if (err == QSerialPort::PermissionError) {
            // QSerialPort gives this same error when another program holds the lock, so the real
            // reason is looked up before it is told.
            const RefusedOpenReason r = ExplainRefusedOpen(device, why);
            return {ToOpenError(r.kind), "port " + path + " " + r.text};
        }
        return {OpenError::Other, "port " + path + " cannot be opened: " + why};
    }
    const bool set = port_->setBaudRate(baud) && port_->setDataBits(QSerialPort::Data8) &&
                     port_->setParity(QSerialPort::NoParity) && port_->setStopBits(QSerialPort::OneStop) &&
                     port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        const std::string why = port_->errorString().toStdString();
        close();
        return {OpenError::Other, "port " + path + " cannot be set to " + std::to_string(baud) + ",N,8,1: " + why};
    }
    if (rs485) {
        serial_rs485 conf{};
        // The driver itself then switches RTS around each transmission, with its logical level
        // high while sending.
        conf.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (::ioctl(static_cast<int>(port_->handle()), TIOCSRS485, &conf) != 0) {
            // Saved first, because close() makes system calls that can change errno.
            const int e = errno;
            close();
            return {OpenError::Rs485, "port " + path + ": the driver refuses RS-485 mode: " + std::strerror(e)};
        }
    }
    port_->clear(QSerialPort::AllDirections);
    // Set only after all the settings took, so exchange and drain never use a half-configured
    // port.
    fd_ = static_cast<int>(port_->handle());
    // Nothing has been on the line from this end: the first request need
    // not wait for a frame gap.
    lastActivity_ = SteadyClock::time_point{};
    // The next time the port is lost, waitUntil sets up the watch anew.
    watchArmed_ = false;
    return {};
}

SerialLine::Read SerialLine::readSome(std::uint8_t* buf, std::size_t size, std::size_t& n) {
    n = 0;
    if (fd_ < 0) return Read::Failed;
    // QSerialPort opens the tty non-blocking, so this takes what is there and does not wait for
    // size bytes.
    const ssize_t got = ::read(fd_, buf, size);
    if (got > 0) {
        n = static_cast<std::size_t>(got);
        // ReplyWakeAt counts the quiet time from here: after a damaged reply, each further chunk
        // moves the early end of the wait 30 ms on, though never past the deadline.
        lastActivity_ = SteadyClock::now();
        return Read::Data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Read::Nothing;
    return Read::Failed;  // 0: hung up; else the device is gone
}

std::size_t SerialLine::drain() {
    if (fd_ < 0) return 0;
    ByteVector shown;
    std::size_t total = 0;
    const auto until = SteadyClock::now() + kDrainLimit;
    do {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout only asks whether bytes wait. A hang-up without data ends the drain too
        // and is left for the exchange to report.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        std::uint8_t buf[kLineReadChunk];
        std::size_t n = 0;
        if (readSome(buf, sizeof buf, n) != Read::Data) break;
        total += n;
        if (verbose_) KeepShown(shown, buf, n);
    } while (SteadyClock::now() < until);
    if (verbose_ && total > 0) {
        PrintFrame(false, shown.data(), shown.size(), total, " (late, discarded)");
    }
    return total;
}

bool SerialLine::writeAll(const RequestFrame& frame, SteadyClock::time_point deadline) {
    // Counts what the driver took: if a write takes 5 bytes of 8, the next starts at offset 5 with
    // 3 left.
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // A full output queue (flow control, a slow adapter): wait for room.
        const timespec ts = TimeLeft(deadline);
        pollfd p{fd_, POLLOUT, 0};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

WaitEnd SerialLine::waitUntil(SteadyClock::time_point t, bool watchForReturn) {
    // A time already past costs no system call: the stop pipe is watched
    // by every wait that does block.
    if (SteadyClock::now() >= t) return stops_.stopRequested() ? WaitEnd::Stop : WaitEnd::Time;
    // Watching makes sense only while the port is closed. After a failed watch, watchFailed_ keeps
    // later waits from trying again and repeating the note.
    const bool watch = watchForReturn && fd_ < 0 && !watchFailed_;
    if (watch && !watchArmed_) {
        watchArmed_ = watch_.watch(path_);
        if (!watchArmed_) {
            watchFailed_ = true;
            note("cannot watch for port " + path_ + " to come back (" + watch_.error() + "); trying on the timer only");
        }
    }
    // Without a watch, ppoll is given only the first entry, the stop pipe.
    const int watchFd = watch && watchArmed_ ? watch_.fd() : -1;
    while (!stops_.stopRequested()) {
        const timespec ts = TimeLeft(t);
        pollfd p[2] = {{stops_.fd(), POLLIN, 0}, {watchFd, POLLIN, 0}};
        const int n = ::ppoll(p, watchFd >= 0 ? 2 : 1, &ts, nullptr);
        if (n > 0 && (p[0].revents & POLLIN)) {
            stops_.collect();
            // Anything else goes round again, where the loop condition catches a stop.
            if (stops_.takeWake()) return WaitEnd::Wake;
            continue;
        }
        // Events for which takeEvents returns false do not end the wait; the loop goes on with the
        // time that is left.
        if (n > 0 && watchFd >= 0 && (p[1].revents & POLLIN) && watch_.takeEvents()) return WaitEnd::Back;
        if (n == 0 || SteadyClock::now() >= t) return WaitEnd::Time;
    }
    return WaitEnd::Stop;
}

Exchange SerialLine::exchange(const RequestFrame& frame, const ExpectedReply& expected, milliseconds timeout) {
    Exchange ex;
    if (fd_ < 0) {
        ex.portLost = true;
        return ex;
    }
    if (verbose_) PrintFrame(true, frame.data(), frame.size(), frame.size(), "");
    if (!writeAll(frame, SteadyClock::now() + timeout)) {
        ex.portLost = true;
        return ex;
    }
    // The driver has the whole request now, though it may still be going out: at 9600 baud, 8
    // bytes of 10 bits each take about 8.3 ms, which count against the timeout.
    lastActivity_ = SteadyClock::now();
    // Fixed here, because the reads that follow move lastActivity_ but must not extend the full
    // wait.
    const auto deadline = lastActivity_ + timeout;
    ReplyFramer framer(expected);
    ByteVector shown;
    AwaitReply(
        fd_, stops_, [this](std::uint8_t* buf, std::size_t size, std::size_t& n) { return readSome(buf, size, n); },
        [&framer](const std::uint8_t* data, std::size_t size) { return framer.feed(data, size) ? Fed::Whole : Fed::More; },
        [&] { return ReplyWakeAt(framer, deadline, lastActivity_); }, verbose_ ? &shown : nullptr, ex);
    // Done after a stop or a lost port as well, so the bytes that did arrive are still counted,
    // shown and judged beside those flags.
    ex.received = framer.received();
    if (verbose_ && ex.received > 0) {
        PrintFrame(false, shown.data(), shown.size(), ex.received, "");
    }
    TakeFramed(framer, ex);
    return ex;
}

}  // namespace ph::link
