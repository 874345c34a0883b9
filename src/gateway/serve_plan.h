#pragma once

#include <optional>
#include <string>

// What the command line asks of the gateway, as a plain value: the
// listeners, their limits and the clients' turns on the line.
namespace ph::cli::gateway {

struct ServePlan {
    std::string serveTcp;      // as given; empty: none
    std::string serveTcpHost;  // 127.0.0.1 when left out
    int serveTcpPort = 0;
    std::string serveRtu;
    std::string serveRtuHost;
    int serveRtuPort = 0;
    bool serveWrites = false;
    int serveClients = 8;               // per listener
    std::optional<int> serveTimeoutMs;  // none: ServeTimeoutDefault(baud)
    int serveHoldS = 5;
    int serveIdleS = 60;
    int serveUnsent = 4096;  // bytes of replies a client has not read
    int serveInput = 1024;   // bytes read ahead of a client's request
    bool verbose = false;
    // Beside a poll, whose grid and addresses the turns leave room for
    // (serve has none).
    bool besidePoll = false;
};

}  // namespace ph::cli::gateway
