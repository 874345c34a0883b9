#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "protocol/reply_check.h"

class QSerialPort;

// The master's end of the serial line, on the Qt SerialPort backend. It
// opens and sets up the port, sends one frame and cuts the expected reply
// out of what comes back, and tells a vanished port from a silent device.
// Every wait also watches the stop pipe, so Ctrl-C is never held up.
namespace ph::cli {

class SignalPipe;
using SteadyClock = std::chrono::steady_clock;

// The longest a drain reads before the request goes out regardless.
constexpr std::chrono::milliseconds kDrainLimit{20};
// The most received bytes a verbose line shows; the rest are counted.
constexpr std::size_t kShownBytes = 512;

enum class OpenError { None, Missing, Busy, Permission, Rs485, Other };

struct OpenResult {
    OpenError error = OpenError::None;
    std::string message;  // names the port and the cause
};

struct Exchange {
    ReplyFault fault = ReplyFault::Timeout;
    ByteVector frame;               // the reply, or the exception reply
    std::uint8_t exceptionCode = 0;
    std::size_t received = 0;       // bytes that came in while waiting, any of them
    bool portLost = false;          // the port failed under us
    bool stopped = false;           // a stop came while waiting
};

class MasterLink {
public:
    MasterLink(SignalPipe& sigpipe, bool verbose);
    ~MasterLink();
    MasterLink(const MasterLink&) = delete;
    MasterLink& operator=(const MasterLink&) = delete;

    OpenResult open(const std::string& path, int baud, bool rs485);
    void close();
    bool isOpen() const;

    // Waiting input, read and thrown away for at most kDrainLimit, so that
    // a line that never falls silent still gets its request: the count of
    // late bytes.
    std::size_t drain();
    // Writes the frame and waits up to timeout for the expected reply; a
    // damaged reply followed by silence ends the wait early.
    Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected, std::chrono::milliseconds timeout);
    // Last time a byte went out or came in.
    SteadyClock::time_point lastActivity() const { return lastActivity_; }
    // Sleeps until t or a stop, whichever is first. False on a stop; a
    // wake (SignalPipe::Wake) also ends it early, with true.
    bool sleepUntil(SteadyClock::time_point t);
    // The same, also ending when fd is readable (-1: none).
    enum class WaitEnd { Time, Stop, Wake, Ready };
    WaitEnd waitUntil(SteadyClock::time_point t, int fd);

private:
    // Reads what is waiting; false when the port has failed.
    bool readAvailable(ByteVector& into);

    SignalPipe& sigpipe_;
    bool verbose_;
    std::unique_ptr<QSerialPort> port_;
    SteadyClock::time_point lastActivity_{};
};

// Which process holds the port's lock file, or 0 when none is alive.
long LockOwner(const std::string& device);

}  // namespace ph::cli
