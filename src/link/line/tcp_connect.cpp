/*
 * Turns a host and port into one connected, non-blocking socket. ConnectTcp asks Resolve for an
 * address list, then hands its entries to ConnectOne until one connects, the list ends or a stop
 * comes. Both helpers wait in WaitFor, which polls their descriptor together with the stop pipe.
 * Failures travel in the TcpConnectResult passed along by reference: each helper writes its reason
 * there, and ConnectTcp clears the text once a later address succeeds.
 */
#include "link/line/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "link/core/keep_alive.h"

namespace ph::link {

namespace {

using std::chrono::milliseconds;

// Lets a unique_ptr free the whole chain with freeaddrinfo, so every return path in ConnectTcp
// releases it.
struct AddrInfoFree {
    void operator()(addrinfo* a) const {
        if (a) ::freeaddrinfo(a);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// What the lookup thread hands back. Shared, so that a thread whose
// caller gave up (a stop, the deadline) finishes on its own and frees it.
struct Lookup {
    // The thread writes one byte to pipe[1] when it is done and Resolve polls pipe[0]. Both ends
    // stay open until the last owner lets go, so a late write never meets a closed or reused
    // descriptor.
    int pipe[2] = {-1, -1};
    int status = 0;
    int systemError = 0;  // errno of the lookup thread, for EAI_SYSTEM
    addrinfo* found = nullptr;
    // Runs when the last shared_ptr goes, in the lookup thread or in the caller, whichever ends
    // later. found is still set here if nobody took the list over.
    ~Lookup() {
        if (found) ::freeaddrinfo(found);
        for (const int fd : pipe) {
            if (fd >= 0) ::close(fd);
        }
    }
};

// Rounds down to whole milliseconds: 1.9 ms left gives 1. A deadline already past gives 0, because
// poll takes a negative timeout as waiting without end.
int Millis(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for fd to become ready for events, the deadline or a stop: 1
// ready, 0 time, -1 stop.
int WaitFor(int fd, short events, SteadyClock::time_point deadline, StopSignals& stops) {
    // The deadline is absolute, so a turn caused by a signal or a wake does not lengthen the wait:
    // the timeout is worked out again each time.
    while (true) {
        if (stops.stopRequested()) return -1;
        pollfd p[2] = {{fd, events, 0}, {stops.fd(), POLLIN, 0}};
        const int n = ::poll(p, 2, Millis(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        // Looked at before fd, so a stop wins when both are ready. Collecting empties the pipe;
        // the next turn then tells a stop from a mere wake, which does not end this wait.
        if (p[1].revents & POLLIN) {
            stops.collect();
            continue;
        }
        if (p[0].revents) return 1;
    }
}

// AF_UNSPEC admits IPv4 and IPv6 alike; SOCK_STREAM keeps getaddrinfo from listing each address
// once per socket type.
addrinfo Hints(int flags) {
    addrinfo h{};
    h.ai_family = AF_UNSPEC;
    h.ai_socktype = SOCK_STREAM;
    h.ai_flags = flags;
    return h;
}

// The host's addresses; an address given as such costs no lookup.
AddrList Resolve(const std::string& host, const std::string& port, milliseconds limit, StopSignals& stops,
                 TcpConnectResult& out) {
    addrinfo* found = nullptr;
    const addrinfo numeric = Hints(AI_NUMERICHOST | AI_NUMERICSERV);
    // AI_NUMERICHOST forbids any name lookup, so this call can run on the caller's thread. A name
    // fails here at once and goes on to the thread below.
    if (::getaddrinfo(host.c_str(), port.c_str(), &numeric, &found) == 0) return AddrList(found);

    auto lookup = std::make_shared<Lookup>();
    if (::pipe2(lookup->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        out.error = std::string("cannot look up ") + host + ": " + std::strerror(errno);
        return nullptr;
    }
    try {
        // Everything is captured by value: the thread is detached and may outlive this call, so
        // references to host and port could dangle. Its shared_ptr copy keeps Lookup alive until
        // getaddrinfo has returned.
        std::thread([lookup, host, port] {
            const addrinfo hints = Hints(AI_ADDRCONFIG | AI_NUMERICSERV);
            lookup->status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &lookup->found);
            lookup->systemError = errno;
            // Written last: the byte tells the caller that status, systemError and found are
            // complete. Resolve must not read them before it has seen the pipe ready.
            const char done = 1;
            (void)!::write(lookup->pipe[1], &done, 1);
        }).detach();
    } catch (const std::system_error& e) {
        out.error = "cannot look up " + host + ": " + e.what();
        return nullptr;
    }
    const int ready = WaitFor(lookup->pipe[0], POLLIN, SteadyClock::now() + limit, stops);
    if (ready < 0) {
        out.stopped = true;
        out.error = "stopped while looking up " + host;
        return nullptr;
    }
    if (ready == 0) {
        out.error = "looking up " + host + " took longer than " + std::to_string(limit.count()) + " ms";
        return nullptr;
    }
    if (lookup->status != 0) {
        out.error = "cannot look up " + host + ": " +
                    (lookup->status == EAI_SYSTEM ? std::strerror(lookup->systemError) : ::gai_strerror(lookup->status));
        return nullptr;
    }
    // The list changes owner here. Without the null, the Lookup destructor would free the same
    // chain a second time.
    AddrList list(lookup->found);
    lookup->found = nullptr;
    return list;
}

// One address: the descriptor once connected, else -1 with why.
int ConnectOne(const addrinfo& a, milliseconds limit, StopSignals& stops, TcpConnectResult& out) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        out.error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    int err = 0;
    // A non-blocking connect normally fails with EINPROGRESS and goes on in the background. Any
    // other errno is final; success at once leaves err at 0 and skips the wait.
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            const int ready = WaitFor(fd, POLLOUT, SteadyClock::now() + limit, stops);
            if (ready < 0) {
                out.stopped = true;
                out.error = "stopped while connecting";
                ::close(fd);
                return -1;
            }
            if (ready == 0) {
                out.error = "no answer to the connect within " + std::to_string(limit.count()) + " ms";
                ::close(fd);
                return -1;
            }
            // A writable socket only means the attempt is over, not that it succeeded. SO_ERROR
            // holds the outcome: 0 when connected, otherwise a code such as ECONNREFUSED.
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err != 0) {
        out.error = std::string("connect: ") + std::strerror(err);
        ::close(fd);
        return -1;
    }
    // A request is one small write: out at once, not when Nagle has
    // waited for more.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetKeepAlive(fd);
    return fd;
}

}  // namespace

TcpConnectResult ConnectTcp(const std::string& host, std::uint16_t port, milliseconds limit, StopSignals& stops) {
    TcpConnectResult out;
    const AddrList list = Resolve(host, std::to_string(port), limit, stops, out);
    if (!list) return out;
    // Each address gets the full limit anew. With a limit of 3000 ms, a slow lookup and two silent
    // addresses can take about 9 seconds in all. A stop ends the loop, and if every address fails
    // the error of the last one tried remains.
    for (const addrinfo* a = list.get(); a && !out.stopped; a = a->ai_next) {
        out.fd = ConnectOne(*a, limit, stops, out);
        if (out.fd >= 0) {
            out.error.clear();
            break;
        }
    }
    return out;
}

}  // namespace ph::link
