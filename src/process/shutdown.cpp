#include "process/shutdown.h"

#include <csignal>

#include "process/signal_pipe.h"

namespace ph::cli {

namespace {

// No signal has the number 0, so it marks a wake-up.
constexpr char kWake = 0;

}  // namespace

bool SignalPipe::install() {
    if (signal_pipe::ReadEnd() < 0) {
        if (!signal_pipe::Open()) return false;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal_pipe::Catch(sig);
        // A closed reader of stdout is an output fault to report, not a
        // silent death.
        ::signal(SIGPIPE, SIG_IGN);
    }
    return true;
}

int SignalPipe::fd() const { return signal_pipe::ReadEnd(); }

void SignalPipe::collect() {
    for (const char c : signal_pipe::Drain()) {
        if (c == kWake) woken_ = true;
        else if (c == SIGHUP) reopen_ = true;
        else {
            stopped_ = true;
            ++stops_;
        }
    }
}

void SignalPipe::Wake() { signal_pipe::Post(kWake); }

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
