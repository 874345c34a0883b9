#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "gateway/client_queue.h"
#include "gateway/serve_plan.h"
#include "link/line/line.h"
#include "poll/poll_plan.h"
#include "poll/slack_turns.h"

// The line's side of the gateway: client requests put on the line one
// exchange at a time, in the slack the poll leaves before its next tick,
// never retried (the client decides that). The poll goes first: a client's
// exchange goes out only where all of it, the wait for a silent station
// included, fits before the tick.
namespace ph::cli::gateway {

struct TurnSettings {
    int baud = 9600;
    std::chrono::milliseconds wait{41};    // a client's reply wait (--serve-timeout)
    std::chrono::microseconds silence{0};  // the frame gap, as the master keeps it
    // The poll's interval and addresses; none under serve.
    std::optional<std::chrono::milliseconds> interval;
    std::vector<int> polled;
    // How long a station that left a client unanswered is answered by the
    // gateway itself (0: never).
    std::chrono::milliseconds hold{5000};
};

// The settings the plans give: --serve-timeout (or its default at
// --baud), the frame gap at --baud and --gap, the poll's grid, --serve-hold.
TurnSettings TurnSettingsOf(const ServePlan& s, const PollPlan& p);

class LineTurns : public SlackTurns {
public:
    LineTurns(link::Line& line, TurnSettings s, ClientQueue& queue, GatewayCounters& counters, ReplyPost post);

    // Runs the waiting requests, in order of arrival, whose whole turn
    // fits before `due`; the first that does not fit waits for a later
    // slot. One that can never fit at the poll's interval, or that found
    // no slot for kLongestWait, is answered 0x0B at once, and so is one
    // for a held station. With the line closed each is answered at once.
    // False when the line was lost under one (the caller closes and
    // watches it); a stop leaves the rest.
    bool serve(link::SteadyClock::time_point due) override;
    // What the poll got from a station: one that answered the poll is
    // never held.
    void polled(int address, bool answered) override;
    // How long a request holds the line: the gap before it, its frame,
    // the whole wait and the guard after it.
    std::chrono::microseconds turnTime(const ClientCheck& check) const;

    // A request at the head of the queue that found no slot this long is
    // given up: the client would have given up on it long before.
    static constexpr std::chrono::milliseconds kLongestWait{1000};

private:
    enum class Outcome { Replied, Lost, Stopped };
    Outcome run(const ClientRequest& r, link::SteadyClock::time_point due);
    bool quietUntil(link::SteadyClock::time_point t);
    // After a wait that ended without the reply: the guard of silence and
    // one more wait (never past the tick), and a reply that comes in them
    // read, counted as late and thrown away, so that the poll's next
    // request finds a quiet line. False on a stop.
    bool settle(const ExpectedReply& expected, link::SteadyClock::time_point due, bool& late);
    void drainLate();
    std::chrono::microseconds guard(const ExpectedReply& expected) const;
    bool isHeld(std::uint8_t station);
    void answer(const ClientRequest& r, ByteVector rtu);
    void noAnswer(const ClientRequest& r);

    link::Line& line_;
    TurnSettings s_;
    ClientQueue& queue_;
    GatewayCounters& n_;
    ReplyPost post_;
    std::chrono::microseconds pollTime_{0};  // the poll's own exchanges per tick, on the wire
    // The request at the head that found no slot, and since when.
    std::optional<std::pair<std::uint64_t, link::SteadyClock::time_point>> waiting_;
    std::map<std::uint8_t, link::SteadyClock::time_point> held_;  // until then
    std::map<int, bool> pollAnswered_;
};

}  // namespace ph::cli::gateway
