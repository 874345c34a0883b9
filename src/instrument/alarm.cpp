/*
 * Checks alarm settings and turns pH readings into a state in two steps: target() says which state
 * a value calls for, and reading() takes that state once it has lasted the delay. The present
 * state feeds back into target(), which is how the hysteresis works. The machine does not check
 * its settings itself.
 */
#include "instrument/alarm.h"

#include <cmath>
#include <cstdio>

namespace ph::instrument {

const char* AlarmWord(AlarmState s) {
    switch (s) {
        case AlarmState::Ok: return "ok";
        case AlarmState::Low: return "low";
        case AlarmState::High: return "high";
        case AlarmState::Unknown: break;
    }
    return "unknown";
}

namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string AlarmSettingsProblem(const AlarmSettings& s) {
    if (!s.configured()) return {};
    // Written as a negated "less than" so that equal thresholds and a NaN are refused too.
    if (s.low && s.high && !(*s.low < *s.high)) {
        return "--alarm-low " + Number(*s.low) + " must lie below --alarm-high " + Number(*s.high);
    }
    if (!(s.hysteresis >= 0) || !std::isfinite(s.hysteresis)) {
        return "--alarm-hysteresis: expected 0 or more, got " + Number(s.hysteresis);
    }
    // With a band of 6 to 7 the half is 0.5, and a hysteresis of exactly 0.5 is refused.
    if (s.low && s.high && !(s.hysteresis < (*s.high - *s.low) / 2)) {
        return "--alarm-hysteresis " + Number(s.hysteresis) + " must be less than half the band (" +
               Number((*s.high - *s.low) / 2) + ")";
    }
    if (!(s.delayS >= 0) || !std::isfinite(s.delayS)) {
        return "--alarm-delay: expected 0 or more seconds, got " + Number(s.delayS);
    }
    return {};
}

// Readings have two decimals and thresholds a few: a value on an edge
// is on it, whatever the binary fractions make of the sum.
constexpr double kEdge = 1e-9;

AlarmState AlarmMachine::target(double ph) const {
    const bool below = s_.low && ph < *s_.low - kEdge;
    const bool above = s_.high && ph > *s_.high + kEdge;
    if (below) return AlarmState::Low;
    if (above) return AlarmState::High;
    // Inside the band: a state already raised holds until the value is
    // the hysteresis back inside.
    if (state_ == AlarmState::Low && ph < *s_.low + s_.hysteresis - kEdge) return AlarmState::Low;
    // With high 8 and hysteresis 0.05 a raised High holds at 7.96 and clears at 7.95. The state is
    // High only where s_.high is set, so the dereference holds.
    if (state_ == AlarmState::High && ph > *s_.high - s_.hysteresis + kEdge) return AlarmState::High;
    return AlarmState::Ok;
}

AlarmState AlarmMachine::reading(double ph, Clock::time_point t) {
    // A NaN or infinite value changes neither the state nor a delay already running.
    if (!std::isfinite(ph)) return state_;
    const AlarmState want = target(ph);
    if (state_ == AlarmState::Unknown) {
        state_ = want;
        pending_.reset();
        return state_;
    }
    if (want == state_) {
        pending_.reset();
        return state_;
    }
    // An empty pending_ differs from every state, so the first deviating reading starts the count;
    // a swing from Low to High starts it again.
    if (pending_ != want) {
        pending_ = want;
        pendingSince_ = t;
    }
    // With a delay of 0 the reading that starts the count also completes it.
    if (std::chrono::duration<double>(t - pendingSince_).count() >= s_.delayS) {
        state_ = want;
        pending_.reset();
    }
    return state_;
}

AlarmState AlarmMachine::lost() {
    state_ = AlarmState::Unknown;
    pending_.reset();
    return state_;
}

}  // namespace ph::instrument
