#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/line/line.h"

// A line in memory on a clock of its own: every wait jumps the clock to
// its end, so a poll of hours runs in milliseconds. Replies and their
// faults are scripted, the device can be away for spans of fake time, and
// every send and every open is logged with its time.
namespace ph::test {

using link::SteadyClock;
using link::WallClock;
using std::chrono::milliseconds;

class FakeLine : public link::Line {
public:
    enum class Kind { Answer, Timeout, Crc, Mismatch, Exception };
    struct Reply {
        Kind kind = Kind::Answer;
        milliseconds takes{10};  // from the request to the reply (a timeout takes the whole wait)
        int phHundredths = 700;  // the data query's pH register in an answer
    };
    // The device is gone from `from` to `to` (the fake clock): an open
    // fails as missing, an exchange then loses the line.
    struct Away {
        SteadyClock::time_point from;
        SteadyClock::time_point to;
    };

    FakeLine();

    // Scripted replies, used in order; once they run out every request
    // gets `usual`.
    std::deque<Reply> replies;
    Reply usual;
    std::vector<Away> away;
    // Whether the line can tell that its device is back (a serial device
    // watched with inotify); without it only the timed tries find it.
    bool watchable = true;
    // A stop (SIGTERM) at this time.
    std::optional<SteadyClock::time_point> stopAt;
    // Bytes waiting before each request, in order (none once used up).
    std::deque<std::size_t> lateBytes;

    // What happened, with the fake time of each.
    std::vector<SteadyClock::time_point> sends;
    std::vector<SteadyClock::time_point> opens;  // every try, failed or not

    SteadyClock::time_point start() const { return start_; }
    // Away from start + a to start + b.
    void awayBetween(milliseconds a, milliseconds b) { away.push_back({start_ + a, start_ + b}); }

    link::OpenResult open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    std::string name() const override { return "fake"; }
    std::size_t drain() override;
    link::Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected,
                            milliseconds timeout) override;
    SteadyClock::time_point lastActivity() const override { return lastActivity_; }
    link::WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) override;
    SteadyClock::time_point now() const override { return now_; }
    WallClock::time_point wallNow() const override;

private:
    bool isAway(SteadyClock::time_point t) const;

    SteadyClock::time_point start_;
    WallClock::time_point wallStart_;
    SteadyClock::time_point now_;
    SteadyClock::time_point lastActivity_{};
    SteadyClock::time_point lostAt_{};
    bool open_ = false;
};

// A valid reply to the request: the data query's pH 7.00, -100 and 10,
// or its echo for the echo forms.
ByteVector ValidReplyTo(const ExpectedReply& expected, int phHundredths = 700);

}  // namespace ph::test
