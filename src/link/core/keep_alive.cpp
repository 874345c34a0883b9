/*
 * Applies one set of keep-alive times to a socket, taken from the defaults or from the
 * environment, which is read afresh on each call.
 */
#include "link/core/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace ph::link {

KeepAliveTimes KeepAliveTimesInUse() {
    KeepAliveTimes t;
    if (const char* v = std::getenv("PH_TEST_KEEPALIVE_S")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        // The whole text must be a number from 1 to 3600, otherwise the defaults stay. With 1, the
        // user timeout becomes (1 + 1 * 3) * 1000 = 4000 ms.
        if (end != v && *end == '\0' && n >= 1 && n <= 3600) t.idleS = t.intervalS = static_cast<int>(n);
    }
    return t;
}

bool SetKeepAlive(int fd) {
    const KeepAliveTimes t = KeepAliveTimesInUse();
    const int on = 1;
    const int userTimeout = t.userTimeoutMs();
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // ok stands last so that each option is still tried after an earlier one failed.
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idleS, sizeof t.idleS) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.intervalS, sizeof t.intervalS) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.probes, sizeof t.probes) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 && ok;
    return ok;
}

}  // namespace ph::link
