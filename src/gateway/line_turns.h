#pragma once

#include <optional>
#include <utility>

#include "gateway/client_queue.h"
#include "link/line/line.h"

// The line's side of the gateway: client requests put on the line one
// exchange at a time, in the slack the poll leaves before its next tick,
// never retried (the client decides that).
namespace ph::cli::gateway {

struct TurnSettings {
    int baud = 9600;
    std::chrono::milliseconds timeout{500};
    std::chrono::microseconds silence{0};  // the frame gap, as the master keeps it
};

class LineTurns {
public:
    LineTurns(link::Line& line, TurnSettings s, ClientQueue& queue, GatewayCounters& counters, ReplyPost post);

    // Runs the waiting requests whose exchange fits before `due` on the
    // wire; one that was already passed over for the tick before goes out
    // all the same, so that a poll that leaves no room delays a client by
    // a tick instead of starving it. With the line closed each is
    // answered at once. False when the
    // line was lost under one (the caller closes and watches it); a stop
    // leaves the rest.
    bool serve(link::SteadyClock::time_point due);
    // The time one request and its reply take on the wire, gaps included.
    std::chrono::microseconds wireTime(const ExpectedReply& expected) const;

private:
    enum class Outcome { Replied, Lost, Stopped };
    Outcome run(const ClientRequest& r);
    bool quietUntil(link::SteadyClock::time_point t);
    void answer(const ClientRequest& r, ByteVector rtu);

    link::Line& line_;
    TurnSettings s_;
    ClientQueue& queue_;
    GatewayCounters& n_;
    ReplyPost post_;
    // The client whose request waited for the tick due then.
    std::optional<std::pair<std::uint64_t, link::SteadyClock::time_point>> deferred_;
};

}  // namespace ph::cli::gateway
