#include "sim/sim_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ph::sim {

namespace {

// Room for a handful of masters connecting at the same moment.
constexpr int kBacklog = 16;

std::string Numeric(const sockaddr* a, socklen_t size) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(a, size, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return "?";
    return a->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}  // namespace

std::unique_ptr<Listener> Listener::Open(Kind kind, const ListenAddress& at, std::string& error) {
    const std::string option = kind == Kind::ModbusTcp ? "--listen-tcp" : "--listen-rtu";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(at.port);
    if (const int rc = ::getaddrinfo(at.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = option + ": cannot resolve " + at.host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    std::string reason;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        // A simulator restarted at once gets its port back.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            reason = std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        ::freeaddrinfo(found);
        return std::unique_ptr<Listener>(new Listener(kind, fd, Numeric(reinterpret_cast<sockaddr*>(&bound), size)));
    }
    ::freeaddrinfo(found);
    error = option + ": cannot listen on " + at.host + ":" + port + ": " + reason;
    return nullptr;
}

Listener::~Listener() { ::close(fd_); }

std::string Listener::announcement() const {
    return std::string(kind_ == Kind::ModbusTcp ? "listen-tcp: " : "listen-rtu: ") + bound_;
}

}  // namespace ph::sim
