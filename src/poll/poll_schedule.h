#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "link/line/line.h"

// The poll's grid on the monotonic clock: tick k is due at start + k x
// interval, whatever the cycles before it took. A cycle that overran skips
// the ticks whose time passed (never sent late in a burst); the poll ends
// after --count ticks or at the --duration deadline.
namespace ph::cli {

class PollSchedule {
public:
    PollSchedule(link::SteadyClock::time_point start, link::WallClock::time_point wallStart, std::chrono::milliseconds interval,
                 std::optional<long long> count, std::optional<link::SteadyClock::time_point> end);

    // No tick is left: the count is reached or the next one is at or past
    // the deadline.
    bool done() const;
    // When the current tick is due.
    link::SteadyClock::time_point due() const { return start_ + k_ * interval_; }
    // The current tick was polled: on to the next.
    void next() { ++k_; }
    // Skips the ticks already past at now, before the deadline and within
    // the count; the wall time each would have gone out at.
    std::vector<link::WallClock::time_point> skipPassed(link::SteadyClock::time_point now);
    // Before a tick's requests go out late: skips the current tick and
    // those after it while a later one is already due at now (and within
    // the count and before the deadline), so the late requests go out as
    // the latest due tick's and the records of the ticks passed over come
    // before theirs; the wall time each skipped one would have gone out at.
    std::vector<link::WallClock::time_point> skipToLatest(link::SteadyClock::time_point now);

private:
    link::WallClock::time_point wallOf(long long k) const {
        return wallStart_ + std::chrono::duration_cast<link::WallClock::duration>(k * interval_);
    }
    link::SteadyClock::time_point start_;
    link::WallClock::time_point wallStart_;
    std::chrono::milliseconds interval_;
    std::optional<long long> count_;
    std::optional<link::SteadyClock::time_point> end_;
    long long k_ = 0;
};

}  // namespace ph::cli
