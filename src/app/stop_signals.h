#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <string>

namespace ph {

// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, a closed terminal, a
// logout) end the tool the way closing its window does. The handler does
// nothing but write a byte into a pipe; the event loop, woken by the
// pipe, closes every window and leaves exec() with status 0, so the
// tool's objects are destroyed on the way out of main() and the port is
// closed and its lock file released. A signal that arrives before the
// loop runs waits in the pipe. A signal ignored when the tool starts (as
// nohup leaves SIGHUP) stays ignored.
class StopSignals final {
public:
    StopSignals();
    // Puts the previous actions back before the pipe goes away.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Empty when installed, else the system's reason it is not.
    const std::string& error() const { return error_; }

private:
    void onSignal();

    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
    bool installed_[3] = {};
    std::string error_;
};

}  // namespace ph
