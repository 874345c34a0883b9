/*
 * Opens a listening TCP socket on the first resolved address that accepts it, and writes socket
 * addresses as text. ListenTcp hands the open descriptor to the caller in its result, together
 * with the address that AddressText formats.
 */
#include "link/core/tcp_listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/core/host_port.h"

namespace ph::link {

ListenResult ListenTcp(const std::string& host, std::uint16_t port, int backlog) {
    ListenResult out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        out.error = ::gai_strerror(rc);
        // Lets the caller tell a bad host name from an address that could not be bound.
        out.resolved = false;
        return out;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            out.error = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
            // Read before close, which could overwrite errno.
            out.error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        // The address is asked back from the socket because port 0 becomes a real port only at
        // bind.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        out.fd = fd;
        out.bound = AddressText(bound);
        // An earlier address may have failed and left its reason here.
        out.error.clear();
        break;
    }
    ::freeaddrinfo(found);
    return out;
}

std::string AddressText(const sockaddr_storage& a) {
    // Large enough for either family; the "?" stays if the conversion fails.
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return JoinHostPort(host, ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return JoinHostPort(host, ntohs(v6->sin6_port));
}

}  // namespace ph::link
