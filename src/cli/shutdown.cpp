/*
 * Turns signals and wake-ups into bytes in one process-wide pipe, so that a loop can wait on fd().
 * collect() drains the pipe into flags, and takeWake() and takeReopen() each read and clear
 * theirs. Until install() has succeeded, fd() is -1 and Wake() and collect() do nothing.
 */
#include "cli/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ph::cli {

namespace {

int gPipe[2] = {-1, -1};

void OnSignal(int sig) {
    // The handler may run between a failed call and the test of its errno, so write() must not
    // leave its own value there.
    const int saved = errno;
    const char c = sig == SIGHUP ? 'h' : 's';
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

bool SignalPipe::install() {
    if (gPipe[0] < 0) {
        // Non-blocking at both ends: the read loop in collect() ends once the pipe is empty, and a
        // full pipe can't hang the handler.
        if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
        // A closed reader of stdout is an output fault to report, not a
        // silent death.
        ::signal(SIGPIPE, SIG_IGN);
    }
    return true;
}

int SignalPipe::fd() const { return gPipe[0]; }

void SignalPipe::collect() {
    if (gPipe[0] < 0) return;
    char buf[64];
    ssize_t n;
    while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 's') stopped_ = true;
            else if (buf[i] == 'w') woken_ = true;
            else reopen_ = true;
        }
    }
}

void SignalPipe::Wake() {
    if (gPipe[1] < 0) return;
    const char c = 'w';
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &c, 1);
}

bool SignalPipe::takeWake() {
    const bool w = woken_;
    woken_ = false;
    return w;
}

bool SignalPipe::takeReopen() {
    const bool r = reopen_;
    reopen_ = false;
    return r;
}

}  // namespace ph::cli
