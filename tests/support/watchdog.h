#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ph::test {

// A step that blocks cannot be timed out from its own thread: while a
// Watchdog lives, a second thread waits, and ends the whole test process
// with a message naming the step if it is still running after the
// patience. Generous, since tests also run under sanitizers on a loaded
// machine; it catches hangs, it measures nothing.
class Watchdog {
public:
    explicit Watchdog(std::string what, int patienceMs = 10000);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace ph::test
