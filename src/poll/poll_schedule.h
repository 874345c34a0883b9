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
    PollSchedule(link::SteadyClock::time_point start, std::chrono::milliseconds interval,
                 std::optional<long long> count, std::optional<link::SteadyClock::time_point> end);

    // No tick is left: the count is reached or the next one is at or past
    // the deadline.
    bool done() const;
    // When the current tick is due.
    link::SteadyClock::time_point due() const { return start_ + k_ * interval_; }
    // The current tick was polled: on to the next.
    void next() { ++k_; }
    // Skips the ticks already past at now, before the deadline and within
    // the count; the wall time each would have gone out at, reckoned back
    // from wallNow (the wall clock at now), so that it agrees with the
    // times of the records around it however the wall clock was slewed or
    // set since the start.
    std::vector<link::WallClock::time_point> skipPassed(link::SteadyClock::time_point now,
                                                        link::WallClock::time_point wallNow);
    // Before a tick's requests go out late: skips the current tick and
    // those after it while a later one is already due at now (and within
    // the count and before the deadline), so the late requests go out as
    // the latest due tick's and the records of the ticks passed over come
    // before theirs; the wall time each skipped one would have gone out at.
    std::vector<link::WallClock::time_point> skipToLatest(link::SteadyClock::time_point now,
                                                          link::WallClock::time_point wallNow);

private:
    link::WallClock::time_point wallOf(long long k, link::SteadyClock::time_point now,
                                       link::WallClock::time_point wallNow) const {
        return wallNow - std::chrono::duration_cast<link::WallClock::duration>(now - (start_ + k * interval_));
    }
    link::SteadyClock::time_point start_;
    std::chrono::milliseconds interval_;
    std::optional<long long> count_;
    std::optional<link::SteadyClock::time_point> end_;
    long long k_ = 0;
};

}  // namespace ph::cli
