// The simulator's electrode model on its own: what it puts into the
// registers for a probe in a buffer, how the reading settles, and the
// file that changes it.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/electrode.h"

namespace ph::sim {
namespace {

int Signed(const SensorModel& m, int reg) { return static_cast<std::int16_t>(m.registerValue(reg)); }

TEST(Electrode, RegistersForAProbeInItsBuffer) {
    struct Case {
        double percent, offsetMv, solution, celsius;
        int raw;
    };
    const Case cases[] = {
        {100, 0, 7, 25, 0},
        {100, 0, 9.18, 25, 1290},    // 0.198416 * 298.15 * 2.18 / 0.1 = 1289.6
        {92, 20, 4.01, 25, -1427},   // (20 - 0.92 * 59.157 * 2.99) / 0.1
        {100, 0, 4.0, 0, -1626},     // 54.197 * -3 / 0.1
    };
    for (const Case& c : cases) {
        ElectrodeSettings s;
        s.slopePercent = c.percent;
        s.offsetMv = c.offsetMv;
        s.solution = c.solution;
        s.celsius = c.celsius;
        Electrode e(s);
        e.advance(0);
        SensorModel m;
        e.apply(m);
        EXPECT_EQ(Signed(m, kRegRawVoltage), c.raw) << c.solution;
        // The start offset is 0: the analysis voltage is the raw one.
        EXPECT_EQ(Signed(m, kRegAnalysisVoltage), c.raw) << c.solution;
    }
}

TEST(Electrode, TheStoredOffsetAndTheCoefficientsMakeThePh) {
    ElectrodeSettings s;
    s.solution = 9.18;
    Electrode e(s);
    SensorModel m;
    m.setRegister(kRegScaling, 5916);  // 10 x 1290 / 2.18, about
    m.setRegister(kRegVoltageAtPh0, 5916);
    m.setRegister(kRegPhOffset, static_cast<std::uint16_t>(-90 & 0xFFFF));
    e.apply(m);
    EXPECT_EQ(Signed(m, kRegRawVoltage), 1290);
    EXPECT_EQ(Signed(m, kRegAnalysisVoltage), 1200);
    EXPECT_EQ(m.registerValue(kRegPh), 903);  // 7 + 10 * 1200 / 5916 = 9.028
    s.solution = 4;
    e.change(s);
    e.advance(0);
    e.apply(m);
    // Below 0 the pH 0 voltage is the divisor: 7 + 10 * (-1775 - 90) / 5916.
    EXPECT_EQ(Signed(m, kRegAnalysisVoltage), -1865);
    EXPECT_EQ(m.registerValue(kRegPh), 385);
}

TEST(Electrode, TheReadingSettlesWithItsTimeConstant) {
    ElectrodeSettings s;
    s.settleS = 2;
    s.solution = 7;
    Electrode e(s);
    e.advance(0);
    s.solution = 9.18;
    e.change(s);
    const double target = e.target();
    e.advance(2);  // one time constant: 1 - 1/e of the way
    EXPECT_NEAR(e.raw(), target * (1 - std::exp(-1.0)), 1e-6);
    e.advance(40);
    EXPECT_NEAR(e.raw(), target, 0.01);
}

TEST(Electrode, TheFileChangesOnlyWhatItNames) {
    ElectrodeSettings s;
    s.offsetMv = 15;
    EXPECT_EQ(ReadElectrodeText("solution 9.18\n# a comment\n\ntemperature=20\n", s), "");
    EXPECT_EQ(s.solution, 9.18);
    EXPECT_EQ(s.celsius, 20);
    EXPECT_EQ(s.offsetMv, 15);
    for (const char* bad : {"solution", "solution x", "solution 15", "depth 3", "mv-per-count 0"}) {
        ElectrodeSettings t = s;
        EXPECT_NE(ReadElectrodeText(std::string("temperature 30\n") + bad, t), "") << bad;
        EXPECT_EQ(t.celsius, 20) << "a bad file changes nothing: " << bad;
    }
}

}  // namespace
}  // namespace ph::sim
