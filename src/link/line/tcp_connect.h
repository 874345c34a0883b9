#pragma once

#include <chrono>
#include <string>

#include "link/line/line.h"

// A TCP connection to a host given by name or address, made without ever
// blocking a stop: the name is looked up on a thread of its own (a lookup
// cannot be interrupted), the connect is non-blocking, and each waits at
// most until its deadline while the stop pipe is watched.
namespace ph::link {

struct TcpConnectResult {
    int fd = -1;          // connected, non-blocking, close-on-exec; -1 on failure
    bool stopped = false;  // a stop came while waiting
    std::string error;     // the cause when fd is -1 ("connection refused", ...)
};

// Looks host up afresh (each connect may find another address) and tries
// its addresses in turn; the lookup and the connects each wait at most
// limit.
TcpConnectResult ConnectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                            StopSignals& stops);

}  // namespace ph::link
