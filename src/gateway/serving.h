#pragma once

#include <memory>
#include <string>

#include "gateway/gateway_server.h"
#include "gateway/line_turns.h"
#include "gateway/serve_plan.h"
#include "link/line/line.h"
#include "poll/poll_plan.h"

// The gateway as the poll and the serve command hold it: the listeners'
// thread, the queue between it and the line, and the line's turns.
namespace ph::cli::gateway {

struct Serving {
    ClientQueue queue;
    GatewayCounters counters;
    std::unique_ptr<GatewayServer> server;
    std::unique_ptr<LineTurns> turns;
};

// Nothing (and no error) when the plan names no listener; nothing and
// the message when one cannot bind. The bound addresses are said.
std::unique_ptr<Serving> StartServing(link::Line& line, const ServePlan& o, const PollPlan& poll, std::string& error);

}  // namespace ph::cli::gateway
