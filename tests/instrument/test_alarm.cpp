// The alarm band as a table of readings in time: each row is one record
// fed to the machine and the state expected after it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument/alarm.h"

namespace ph::instrument {
namespace {

using namespace std::chrono_literals;
using S = AlarmState;

// A reading (ph), a record without one (NaN), or the sensor lost.
struct Step {
    double atS;
    double ph;  // NaN: no reading
    S expect;
    bool lost = false;
};

constexpr double kNone = NAN;

void Feed(const AlarmSettings& settings, const std::vector<Step>& steps) {
    AlarmMachine m(settings);
    EXPECT_EQ(m.state(), S::Unknown);
    const auto t0 = AlarmMachine::Clock::time_point{} + 1000s;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const auto t = t0 + std::chrono::duration_cast<AlarmMachine::Clock::duration>(std::chrono::duration<double>(s.atS));
        S got;
        if (s.lost) got = m.lost();
        else if (std::isnan(s.ph)) got = m.state();
        else got = m.reading(s.ph, t);
        EXPECT_EQ(AlarmWord(got), std::string(AlarmWord(s.expect))) << "step " << i << " at " << s.atS << " s, pH " << s.ph;
    }
}

AlarmSettings Band(double low, double high, double hysteresis, double delayS) {
    AlarmSettings s;
    s.low = low;
    s.high = high;
    s.hysteresis = hysteresis;
    s.delayS = delayS;
    return s;
}

TEST(AlarmMachine, HysteresisWithoutDelay) {
    Feed(Band(6.5, 8.0, 0.1, 0),
        {
            {0, 7.00, S::Ok},
            {1, 8.00, S::Ok},     // on the edge: not above
            {2, 8.01, S::High},
            {3, 7.95, S::High},   // inside, but not the hysteresis back
            {4, 7.91, S::High},
            {5, 7.90, S::Ok},     // exactly 0.1 back: cleared
            {6, 6.49, S::Low},
            {7, 6.59, S::Low},
            {8, 8.20, S::High},   // straight across the band
            {9, 6.40, S::Low},
            {10, 6.60, S::Ok},
        });
}

TEST(AlarmMachine, TheFirstReadingSetsTheStateAtOnce) {
    struct Case {
        double ph;
        S expect;
    };
    // Inside the hysteresis zone of either side, and beyond either
    // threshold, with a delay that has not run: the first reading decides
    // on its own.
    for (const Case c : {Case{7.95, S::Ok}, Case{6.55, S::Ok}, Case{8.3, S::High}, Case{6.0, S::Low}}) {
        SCOPED_TRACE(c.ph);
        Feed(Band(6.5, 8.0, 0.1, 30), {{0, c.ph, c.expect}});
    }
}

// The delay is counted in time from the first reading that showed the
// new state; a reading back in the old state starts it anew; records
// without a reading neither stop nor complete it.
TEST(AlarmMachine, DelayCountedInTime) {
    Feed(Band(6.5, 8.0, 0.05, 10),
        {
            {0, 7.0, S::Ok},
            {1, 8.5, S::Ok},     // high seen: the count starts
            {6, 8.5, S::Ok},
            {10.9, 8.6, S::Ok},
            {11, 8.6, S::High},  // 10 s after the first
            {12, 7.0, S::High},  // ok seen
            {15, 7.97, S::High}, // back in the hysteresis: the ok count is dropped
            {16, 7.0, S::High},  // ok seen again, counted from here
            {25, 7.0, S::High},
            {26, 7.0, S::Ok},
            {30, 6.0, S::Ok},    // low seen
            {32, kNone, S::Ok},  // timeouts: the count goes on
            {38, kNone, S::Ok},
            {40, 6.0, S::Low},   // completed by the first reading after 10 s
            {50, 8.5, S::Low},   // high seen
            {55, 7.0, S::Low},   // ok seen instead: a count of its own
            {64, 8.5, S::Low},   // high again, from 64 s
            {70, 8.5, S::Low},
            {74, 8.5, S::High},
        });
}

TEST(AlarmMachine, LostIsUnknownAndTheNextReadingStartsAfresh) {
    Feed(Band(6.5, 8.0, 0.1, 5),
        {
            {0, 8.5, S::High},
            {1, 7.0, S::High},   // ok pending
            {3, 0, S::Unknown, true},
            {4, 7.95, S::Ok},    // no hysteresis, no delay after the loss
            {5, 6.0, S::Ok},
            {6, 0, S::Unknown, true},
            {20, 6.0, S::Low},
        });
}

TEST(AlarmMachine, OneSidedBands) {
    AlarmSettings highOnly;
    highOnly.high = 8.0;
    highOnly.hysteresis = 0.2;
    Feed(highOnly, {{0, 1.0, S::Ok}, {1, 8.1, S::High}, {2, 7.85, S::High}, {3, 7.8, S::Ok}, {4, 0.5, S::Ok}});
    AlarmSettings lowOnly;
    lowOnly.low = 6.0;
    Feed(lowOnly, {{0, 13.0, S::Ok}, {1, 5.99, S::Low}, {2, 6.04, S::Low}, {3, 6.05, S::Ok}});
}

TEST(AlarmSettings, TheBandIsCheckedAtStart) {
    struct Case {
        AlarmSettings s;
        bool ok;
    };
    const Case cases[] = {
        {Band(6.5, 8.0, 0.05, 0), true},
        {Band(6.5, 8.0, 0, 0), true},
        {Band(6.5, 8.0, 0.74, 0), true},
        {Band(6.5, 8.0, 0.75, 0), false},  // half the band
        {Band(6.5, 8.0, -0.01, 0), false},
        {Band(8.0, 8.0, 0, 0), false},
        {Band(8.0, 6.5, 0.05, 0), false},
        {Band(6.5, 8.0, 0.05, -1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(*c.s.low) + " " + std::to_string(*c.s.high) + " " + std::to_string(c.s.hysteresis));
        EXPECT_EQ(AlarmSettingsProblem(c.s).empty(), c.ok) << AlarmSettingsProblem(c.s);
    }
    EXPECT_EQ(AlarmSettingsProblem(AlarmSettings{}), "");
}

}  // namespace
}  // namespace ph::instrument
