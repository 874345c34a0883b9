/*
 * Opens a listening TCP socket through link::ListenTcp, hands its descriptor to a Listener that
 * closes it on destruction, and words a failure after the command-line option that asked for the
 * socket.
 */
#include "sim/sim_listener.h"

#include <unistd.h>

#include "link/core/tcp_listen.h"

namespace ph::sim {

namespace {

// Room for a handful of masters connecting at the same moment.
constexpr int kBacklog = 16;

}  // namespace

std::unique_ptr<Listener> Listener::Open(Kind kind, const ListenAddress& at, std::string& error) {
    const std::string option = kind == Kind::ModbusTcp ? "--listen-tcp" : "--listen-rtu";
    const link::ListenResult r = link::ListenTcp(at.host, at.port, kBacklog);
    if (r.fd >= 0) return std::unique_ptr<Listener>(new Listener(kind, r.fd, r.bound));
    error = r.resolved ? option + ": cannot listen on " + at.host + ":" + std::to_string(at.port) + ": " + r.error
                       : option + ": cannot resolve " + at.host + ": " + r.error;
    return nullptr;
}

Listener::~Listener() { ::close(fd_); }

// Built from the bound address, not the requested one, so a script that asked for port 0 learns
// the real port.
std::string Listener::announcement() const {
    return std::string(kind_ == Kind::ModbusTcp ? "listen-tcp: " : "listen-rtu: ") + bound_;
}

}  // namespace ph::sim
