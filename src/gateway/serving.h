#pragma once

#include <memory>
#include <string>

#include "cli/cli_options.h"
#include "gateway/gateway_server.h"
#include "gateway/line_turns.h"
#include "link/line/line.h"

// The gateway as the poll and the serve command hold it: the listeners'
// thread, the queue between it and the line, and the line's turns.
namespace ph::cli::gateway {

struct Serving {
    ClientQueue queue;
    GatewayCounters counters;
    std::unique_ptr<GatewayServer> server;
    std::unique_ptr<LineTurns> turns;
};

// Nothing (and no error) when the options name no listener; nothing and
// the message when one cannot bind. The bound addresses are said.
std::unique_ptr<Serving> StartServing(link::Line& line, const CliOptions& o, std::string& error);

}  // namespace ph::cli::gateway
