/*
 * Counts ticks on a fixed grid and steps over those whose time has passed, giving each skipped one
 * its wall time.
 */
#include "poll/poll_schedule.h"

namespace ph::cli {

using link::WallClock;

PollSchedule::PollSchedule(link::SteadyClock::time_point start, std::chrono::milliseconds interval,
                           std::optional<long long> count, std::optional<link::SteadyClock::time_point> end)
    : start_(start), interval_(interval), count_(count), end_(end) {}

bool PollSchedule::done() const { return (count_ && k_ >= *count_) || (end_ && due() >= *end_); }

// With ticks 1000 ms apart, tick 2 current and now 4500 ms after the start, ticks 2, 3 and 4 are
// skipped and 5 is next. A tick due exactly now stays.
std::vector<WallClock::time_point> PollSchedule::skipPassed(link::SteadyClock::time_point now,
                                                            WallClock::time_point wallNow) {
    std::vector<WallClock::time_point> skipped;
    while (now > due() && !done()) {
        skipped.push_back(wallOf(k_, now, wallNow));
        ++k_;
    }
    return skipped;
}

// In that same case only 2 and 3 are skipped, and 4 stays current to be sent late.
std::vector<WallClock::time_point> PollSchedule::skipToLatest(link::SteadyClock::time_point now,
                                                              WallClock::time_point wallNow) {
    std::vector<WallClock::time_point> skipped;
    while (true) {
        const long long next = k_ + 1;
        const auto nextDue = start_ + next * interval_;
        // A later tick outside the count or the deadline cannot take over, so the current one is
        // kept.
        if (now < nextDue || (count_ && next >= *count_) || (end_ && nextDue >= *end_)) break;
        skipped.push_back(wallOf(k_, now, wallNow));
        ++k_;
    }
    return skipped;
}

}  // namespace ph::cli
