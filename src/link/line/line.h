#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "protocol/reply_check.h"

// What the command-line tool's checking master needs of a line, whatever
// carries it: a serial port, RTU frames over TCP, or MODBUS TCP (whose
// backend wraps the RTU request in its header and hands back the reply in
// RTU form, so the master and its checks stay the same). The line also
// owns the clock every wait of the master and the poll is measured on, so
// a fake line can run a whole poll in no real time.
namespace ph::link {

using SteadyClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// Stops and wakes that every wait watches besides the line itself.
class StopSignals {
public:
    virtual ~StopSignals() = default;
    // Readable while something waits.
    virtual int fd() const = 0;
    // Reads what waits into the flags below.
    virtual void collect() = 0;
    virtual bool stopRequested() const = 0;
    // True once per wake since the last call.
    virtual bool takeWake() = 0;
};

// StaleLock: a dead process's lock file we may not remove; ExclusiveLeft:
// the device's exclusive mode is set but no process holds it.
enum class OpenError { None, Missing, Busy, StaleLock, ExclusiveLeft, Permission, Rs485, Other };

struct OpenResult {
    OpenError error = OpenError::None;
    std::string message;  // names the line and the cause
};

struct Exchange {
    ReplyFault fault = ReplyFault::Timeout;
    ByteVector frame;               // the reply, or the exception reply
    std::uint8_t exceptionCode = 0;
    std::size_t received = 0;       // bytes that came in while waiting, any of them
    std::size_t lateReplies = 0;    // replies to earlier requests passed over while waiting
    std::size_t lateBytes = 0;      // and their bytes
    bool portLost = false;          // the line failed under us
    bool stopped = false;           // a stop came while waiting
};

// How a wait ended.
enum class WaitEnd {
    Time,  // the time came
    Stop,  // a stop was asked for
    Wake,  // a wake (an output that failed meanwhile)
    Back,  // the closed line's device may be back (only when watched for)
};

class Line {
public:
    virtual ~Line() = default;

    // Opens the line the backend was made for, set up for the request
    // frames (rate, framing), with nothing stale in its buffers.
    virtual OpenResult open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // What the line is called in messages (the path or host given).
    virtual std::string name() const = 0;
    // A connection to a device server: one that answers nothing may be
    // dead without a close, and is worth making again.
    virtual bool isNetwork() const { return false; }

    // Input waiting before a request, read and thrown away for a bounded
    // time so that a line that never falls silent still gets its request:
    // the count of late bytes.
    virtual std::size_t drain() = 0;
    // Sends the frame and waits up to timeout for the expected reply; a
    // damaged or foreign reply followed by silence ends the wait early.
    virtual Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected,
                              std::chrono::milliseconds timeout) = 0;
    // Last time a byte went out or came in (the frame gap counts from it).
    virtual SteadyClock::time_point lastActivity() const = 0;

    // Waits until t, a stop or a wake. With watchForReturn while the line
    // is closed, also until its device may be back, where the backend can
    // tell (a serial device reappearing); others just wait.
    virtual WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) = 0;
    bool sleepUntil(SteadyClock::time_point t) { return waitUntil(t, false) != WaitEnd::Stop; }

    // The clock the waits above keep, and the wall time records carry.
    virtual SteadyClock::time_point now() const = 0;
    virtual WallClock::time_point wallNow() const = 0;

    // Where the line says what it did on its own (a stream it dropped and
    // will make again): the poll hands these to the limiter its other
    // messages go through, so a device server that misbehaves on every
    // tick cannot flood the log. Without one they go to stderr.
    using Notes = std::function<void(const std::string&)>;
    void setNotes(Notes notes) { notes_ = std::move(notes); }

protected:
    void note(const std::string& text) const;

private:
    Notes notes_;
};

}  // namespace ph::link
