/*
 * Drives one serial port: opening it with a precise reason on failure, sending a request and
 * collecting its reply, and sleeping between requests. QSerialPort does the reading and writing,
 * but the waits use ppoll on the port's handle together with the signal pipe, so a stop request
 * ends a wait early and no Qt event loop is needed. open, the reads and exchange keep
 * lastActivity_, from which the reply deadline and the quiet time after a damaged reply are
 * counted.
 */
#include "cli/master_link.h"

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
#include <fstream>

#include "cli/shutdown.h"
#include "protocol/hex_text.h"

namespace ph::cli {

namespace {

using std::chrono::milliseconds;

// A damaged reply is complete once the line has been quiet this long.
constexpr milliseconds kQuietAfterBadCheck{30};

// What is left of the wait for a deadline, as ppoll takes it.
timespec TimeLeft(SteadyClock::time_point deadline) {
    // A deadline already past gives zero, since ppoll rejects a negative time. Otherwise the rest
    // is split into seconds and nanoseconds: 1.5 s becomes {1, 500000000}.
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return {0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::string Hex(const char* prefix, const ByteVector& b, bool sent) {
    return std::string(prefix) + (sent ? SentCommandText(b.data(), b.size()) : ReceivedText(b.data(), b.size()));
}

// Keeps the first kShownBytes for the verbose line.
void KeepShown(ByteVector& shown, const ByteVector& chunk) {
    // The inner min keeps this unsigned subtraction from wrapping; once shown is full, room is 0
    // and nothing is added.
    const std::size_t room = kShownBytes - std::min(kShownBytes, shown.size());
    shown.insert(shown.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
}

std::string MoreThanShown(std::size_t total) {
    return total > kShownBytes ? " ... (" + std::to_string(total) + " bytes)" : std::string();
}

// The device name Qt's lock file carries: the path below /dev with '/'
// made '_' (LCK..ttyUSB0, LCK..pts_3).
std::string LockName(const std::string& device) {
    // Only a leading "/dev/" is dropped. Any other path keeps all its parts, so "/tmp/x" becomes
    // "LCK.._tmp_x".
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

}  // namespace

// Looks through the usual lock directories for a lock file naming this device and returns the
// process id written in it, or 0 when no other living process holds one.
long LockOwner(const std::string& device) {
    static const char* kDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                                  "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    std::vector<std::string> dirs(std::begin(kDirs), std::end(kDirs));
    if (const char* t = std::getenv("TMPDIR")) dirs.emplace_back(t);
    for (const std::string& d : dirs) {
        std::ifstream in(d + "/" + LockName(device));
        long pid = 0;
        // Signal 0 sends nothing and only tests whether the process exists; EPERM means that it
        // does but belongs to another user. A file left by a dead process, or one of our own, is
        // passed over.
        if (in >> pid && pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
            return pid;
        }
    }
    return 0;
}

MasterLink::MasterLink(SignalPipe& sigpipe, bool verbose) : sigpipe_(sigpipe), verbose_(verbose) {}

MasterLink::~MasterLink() { close(); }

bool MasterLink::isOpen() const { return port_ && port_->isOpen(); }

// Harmless when nothing is open, so open, its failure paths and the destructor can call it freely.
void MasterLink::close() {
    if (port_) port_->close();
    port_.reset();
}

OpenResult MasterLink::open(const std::string& path, int baud, bool rs485) {
    close();
    // The device itself, so that the lock file names the same port
    // whichever link reaches it.
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) {
        // Saved at once, because building the message may change errno. Everything except EACCES
        // becomes Missing, the one error that LineKeeper::start waits out instead of giving up.
        const int e = errno;
        if (e == EACCES) return {OpenError::Permission, "port " + path + " is not permitted: " + std::strerror(e)};
        return {OpenError::Missing, "port " + path + " is missing: " + std::strerror(e)};
    }
    const std::string device = real;
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromStdString(device));
    if (!port_->open(QIODevice::ReadWrite)) {
        // Error and text are both taken before the reset below destroys the port that holds them.
        const auto err = port_->error();
        const std::string why = port_->errorString().toStdString();
        port_.reset();
        if (err == QSerialPort::DeviceNotFoundError) {
            return {OpenError::Missing, "port " + path + " is missing: " + why};
        }
        if (err == QSerialPort::PermissionError) {
            // Qt says the same for a port in use and for one we may not
            // open: the lock's owner and the system's own answer tell.
            if (const long pid = LockOwner(device)) {
                return {OpenError::Busy, "port " + path + " is busy: in use by process " + std::to_string(pid)};
            }
            // A trial open, used only for its errno. O_NONBLOCK keeps it from waiting for a
            // carrier, and O_NOCTTY keeps the port from becoming our controlling terminal. If it
            // succeeds, the refusal came from Qt's side and the general busy message below
            // applies.
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            const int e = errno;
            if (fd >= 0) ::close(fd);
            if (fd < 0 && e == EBUSY) return {OpenError::Busy, "port " + path + " is busy: " + std::strerror(e)};
            if (fd < 0 && (e == EACCES || e == EPERM)) {
                return {OpenError::Permission, "port " + path + " is not permitted: " + std::strerror(e) +
                                                   " (is the account in the dialout group?)"};
            }
            return {OpenError::Busy, "port " + path + " is busy or locked: " + why};
        }
        return {OpenError::Other, "port " + path + " cannot be opened: " + why};
    }
    // Stops at the first setting refused, so errorString below describes that one.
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
        // RTS is raised while sending. The rest of the struct is zero, which means no delay before
        // or after sending and RTS low afterwards.
        conf.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (::ioctl(static_cast<int>(port_->handle()), TIOCSRS485, &conf) != 0) {
            const int e = errno;
            close();
            return {OpenError::Rs485, "port " + path + ": the driver refuses RS-485 mode: " + std::strerror(e)};
        }
    }
    // Throws away bytes that were waiting from before the open, so they cannot be taken for the
    // first reply.
    port_->clear(QSerialPort::AllDirections);
    // Nothing has been on the line from this end: the first request need
    // not wait for a frame gap.
    lastActivity_ = SteadyClock::time_point{};
    return {};
}

// Appends whatever has arrived, without waiting. False means a port error, but into may have
// gained bytes even then, so a caller should use them before acting on the result.
bool MasterLink::readAvailable(ByteVector& into) {
    if (!isOpen()) return false;
    // Without an event loop this call is what makes Qt fetch the bytes. With nothing there it
    // reports TimeoutError, which therefore counts as success below.
    port_->waitForReadyRead(0);
    const QByteArray data = port_->readAll();
    into.insert(into.end(), data.begin(), data.end());
    if (!data.isEmpty()) lastActivity_ = SteadyClock::now();
    const auto err = port_->error();
    return err == QSerialPort::NoError || err == QSerialPort::TimeoutError;
}

// Discards bytes nobody is waiting for, such as a reply that came after its deadline, and returns
// their number. kDrainLimit bounds the loop, so a line that never falls silent cannot hold the
// caller here.
std::size_t MasterLink::drain() {
    if (!isOpen()) return 0;
    ByteVector shown;
    std::size_t total = 0;
    const auto until = SteadyClock::now() + kDrainLimit;
    while (SteadyClock::now() < until) {
        pollfd p{static_cast<int>(port_->handle()), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ByteVector chunk;
        if (!readAvailable(chunk) || chunk.empty()) break;
        total += chunk.size();
        KeepShown(shown, chunk);
    }
    if (verbose_ && total > 0) {
        std::fprintf(stderr, "%s%s (late, discarded)\n", Hex("RX:", shown, false).c_str(), MoreThanShown(total).c_str());
    }
    return total;
}

bool MasterLink::sleepUntil(SteadyClock::time_point t) { return waitUntil(t, -1) != WaitEnd::Stop; }

// Waits for a time, a stop, a wake or, when fd is not negative, input on fd. The signal pipe is
// looked at before fd, so a stop or wake wins when both are ready.
MasterLink::WaitEnd MasterLink::waitUntil(SteadyClock::time_point t, int fd) {
    // A time already past costs no system call: the stop pipe is watched
    // by every wait that does block.
    if (SteadyClock::now() >= t) return sigpipe_.stopRequested() ? WaitEnd::Stop : WaitEnd::Time;
    while (!sigpipe_.stopRequested()) {
        const timespec ts = TimeLeft(t);
        pollfd p[2] = {{sigpipe_.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = ::ppoll(p, fd >= 0 ? 2 : 1, &ts, nullptr);
        if (n > 0 && (p[0].revents & POLLIN)) {
            sigpipe_.collect();
            if (sigpipe_.takeWake()) return WaitEnd::Wake;
            // Back to the loop condition, which ends the wait if the signal was a stop and
            // otherwise goes on waiting for the time left.
            continue;
        }
        if (n > 0 && fd >= 0 && (p[1].revents & POLLIN)) return WaitEnd::Ready;
        // An interrupted ppoll returns -1 and simply goes round again, with the time left worked
        // out anew.
        if (n == 0 || SteadyClock::now() >= t) return WaitEnd::Time;
    }
    return WaitEnd::Stop;
}

// Sends one request and collects bytes until the framer has a whole reply, the time is up, a stop
// arrives or the port fails. The flags and the fault are separate: after a stop or a loss on the
// way, fault is still filled in from what the framer saw, so portLost and stopped should be looked
// at first.
Exchange MasterLink::exchange(const RequestFrame& frame, const ExpectedReply& expected, milliseconds timeout) {
    Exchange ex;
    if (!isOpen()) {
        ex.portLost = true;
        return ex;
    }
    const QByteArray out(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()));
    if (verbose_) std::fprintf(stderr, "%s\n", Hex("TX: ", ByteVector(frame.begin(), frame.end()), true).c_str());
    port_->write(out);
    // write only fills Qt's buffer; this loop pushes it out, and bytes still left after a failed
    // wait count as a lost port.
    while (port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(static_cast<int>(timeout.count()))) break;
    }
    if (port_->bytesToWrite() > 0 || port_->error() == QSerialPort::ResourceError ||
        port_->error() == QSerialPort::WriteError) {
        ex.portLost = true;
        return ex;
    }
    // The timeout runs from the end of sending, so a long request at a low baud rate does not use
    // up the time for its reply.
    lastActivity_ = SteadyClock::now();
    const auto deadline = lastActivity_ + timeout;
    ReplyFramer framer(expected);
    ByteVector shown;
    while (true) {
        auto wakeAt = deadline;
        // A damaged or foreign reply need not use up the whole timeout. With a timeout of 500 ms
        // and the last byte at 120 ms, the wait ends at 150 ms; further bytes move that on, but
        // never past the deadline.
        if (framer.sawBadCheck() || framer.sawMismatch()) wakeAt = std::min(deadline, lastActivity_ + kQuietAfterBadCheck);
        const timespec ts = TimeLeft(wakeAt);
        pollfd p[2] = {{static_cast<int>(port_->handle()), POLLIN, 0}, {sigpipe_.fd(), POLLIN, 0}};
        const int n = ::ppoll(p, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR) {
            ex.portLost = true;
            break;
        }
        if (n > 0 && (p[1].revents & POLLIN)) {
            sigpipe_.collect();
            // A wake is collected too but does not cut the exchange short; only a stop does.
            if (sigpipe_.stopRequested()) {
                ex.stopped = true;
                break;
            }
        }
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            ByteVector chunk;
            const bool ok = readAvailable(chunk);
            if (!chunk.empty()) {
                KeepShown(shown, chunk);
                // Fed before the port's state is judged, so a reply completed by the last bytes
                // before a hang-up still counts.
                if (framer.feed(chunk.data(), chunk.size())) break;
            }
            if (!ok || (chunk.empty() && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))) {
                ex.portLost = true;
                break;
            }
        }
        // Checked whatever woke the wait: a line that never falls silent
        // still ends it at the deadline.
        if (SteadyClock::now() >= wakeAt) break;
    }
    ex.received = framer.received();
    if (verbose_ && ex.received > 0) {
        std::fprintf(stderr, "%s%s\n", Hex("RX:", shown, false).c_str(), MoreThanShown(ex.received).c_str());
    }
    // An exception reply is a complete frame as well, so its frame and code are both handed on,
    // with the fault telling it from a normal answer.
    if (framer.complete()) {
        ex.frame = framer.frame();
        ex.fault = framer.isException() ? ReplyFault::Exception : ReplyFault::None;
        ex.exceptionCode = framer.exceptionCode();
    } else {
        ex.fault = framer.faultWithoutFrame();
    }
    return ex;
}

}  // namespace ph::cli
