#pragma once

#include <chrono>
#include <optional>
#include <string>

// The pH band of a poll (--alarm-low, --alarm-high): which side of it the
// sensor is on, with a hysteresis so that a value resting on a threshold
// does not toggle the state, and a delay so that a spike does not raise
// it. Pure: the poll feeds it each record's outcome and its time.
namespace ph::instrument {

enum class AlarmState { Unknown, Ok, Low, High };

// "unknown", "ok", "low" or "high": the word records, topics and the
// page carry.
const char* AlarmWord(AlarmState s);

struct AlarmSettings {
    std::optional<double> low;   // below it: low
    std::optional<double> high;  // above it: high
    double hysteresis = 0.05;    // how far back inside the band a value must come to clear
    double delayS = 0;           // how long a new state must last before it is taken

    bool configured() const { return low || high; }
};

// Why the settings cannot work, or empty: low must lie below high, and
// the hysteresis from 0 up to less than half the band, so that clearing
// one side never lands beyond the other.
std::string AlarmSettingsProblem(const AlarmSettings& s);

class AlarmMachine {
public:
    using Clock = std::chrono::steady_clock;

    explicit AlarmMachine(AlarmSettings s) : s_(s) {}

    // A good reading at `t`. The first one (and the first after the
    // sensor was lost) sets the state at once, without hysteresis or
    // delay: there is no earlier state to hold against it. After that a
    // different state is taken once readings have shown it for the delay,
    // counted from the first of them; a reading that no longer shows it
    // starts the count anew.
    AlarmState reading(double ph, Clock::time_point t);
    // A record without a reading (a timeout, an exception reply, an
    // overrun) changes nothing and does not restart the delay: the next
    // good reading still showing the condition completes it.
    // The sensor counts as not answering (--fail-after): unknown, and the
    // next good reading starts afresh.
    AlarmState lost();

    AlarmState state() const { return state_; }

private:
    AlarmState target(double ph) const;

    AlarmSettings s_;
    AlarmState state_ = AlarmState::Unknown;
    std::optional<AlarmState> pending_;
    Clock::time_point pendingSince_{};
};

}  // namespace ph::instrument
