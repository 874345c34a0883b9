/*
 * Runs a second thread that waits for the destructor's signal and ends the process with status 3
 * if patience runs out first.
 */
#include "support/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ph::test {

Watchdog::Watchdog(std::string what, int patienceMs)
    : thread_([this, what = std::move(what), patienceMs] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers a finish set before the wait begins and ignores spurious wakeups.
          if (done_.wait_for(lock, std::chrono::milliseconds(patienceMs), [this] { return finished_; })) return;
          std::fprintf(stderr, "hung: %s did not return within %d ms\n", what.c_str(), patienceMs);
          std::fflush(stderr);
          std::_Exit(3);
      }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_one();
    thread_.join();
}

}  // namespace ph::test
