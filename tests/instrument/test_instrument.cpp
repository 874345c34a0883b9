/*
 * Checks three things: the pH of buffer solutions over temperature, the verdict on an electrode
 * from its slope and offset, and the choice of values to restore from past calibrations. The
 * health tests mostly work backwards: Electrode turns a wanted slope and offset into counts,
 * JudgeSlope must recover them, and single tests then drop or bend one reading. The restore tests
 * build a history with Rec and let PlanRestore pick from it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "instrument/buffers.h"
#include "instrument/health.h"
#include "instrument/restore_plan.h"

namespace ph::instrument {
namespace {

TEST(Buffers, TablePointsBetweenThemAndTheirEdges) {
    struct Case {
        BufferSet set;
        Buffer b;
        double celsius;
        std::optional<double> ph;
    };
    // Worked fractions rest on rows 5 degrees apart: 12.3 lies (12.3 - 10) / 5 = 0.46 of the way
    // to the next row, 33.3 lies 0.66 of the way from 30 to 35.
    const Case cases[] = {
        // At the rows of the tables.
        {BufferSet::Nist, Buffer::Alkaline, 20, 9.226},
        {BufferSet::Nist, Buffer::Neutral, 25, 6.864},
        {BufferSet::Nist, Buffer::Acidic, 10, 3.996},
        {BufferSet::Nist, Buffer::Alkaline, 40, 9.072},
        {BufferSet::Us, Buffer::Alkaline, 0, 10.32},
        {BufferSet::Us, Buffer::Neutral, 25, 7.00},
        {BufferSet::Us, Buffer::Acidic, 50, 4.06},
        // Between rows, linear, then 3 decimals.
        {BufferSet::Nist, Buffer::Alkaline, 22.5, 9.204},   // 9.226 - 0.5 * 0.044
        {BufferSet::Nist, Buffer::Neutral, 17.5, 6.889},    // 6.8885 rounds up
        {BufferSet::Nist, Buffer::Neutral, 21, 6.876},      // 6.879 - 0.2 * 0.015 = 6.876
        {BufferSet::Nist, Buffer::Acidic, 11, 3.996},
        {BufferSet::Nist, Buffer::Alkaline, 12.3, 9.305},   // 9.330 - 0.46 * 0.054 = 9.30516
        {BufferSet::Us, Buffer::Alkaline, 47.5, 9.845},
        {BufferSet::Us, Buffer::Neutral, 2.5, 7.105},
        {BufferSet::Us, Buffer::Acidic, 33.3, 4.017},       // 4.01 + 0.66 * 0.01 = 4.0166
        // The ends belong to the table; a hair beyond does not.
        {BufferSet::Nist, Buffer::Neutral, 10, 6.921},
        {BufferSet::Nist, Buffer::Neutral, 9.999, std::nullopt},
        {BufferSet::Nist, Buffer::Neutral, 40.001, std::nullopt},
        {BufferSet::Nist, Buffer::Neutral, 0, std::nullopt},
        {BufferSet::Us, Buffer::Neutral, -0.1, std::nullopt},
        {BufferSet::Us, Buffer::Neutral, 50.01, std::nullopt},
        {BufferSet::Us, Buffer::Neutral, NAN, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ph = BufferPh(c.set, c.b, c.celsius);
        EXPECT_EQ(ph.has_value(), c.ph.has_value()) << BufferSetName(c.set) << " " << c.celsius;
        if (ph && c.ph) {
            // Equal to within a few units in the last place, so an unrounded 9.30516 would not
            // pass for 9.305.
            EXPECT_DOUBLE_EQ(*ph, *c.ph) << BufferSetName(c.set) << " " << c.celsius;
        }
    }
}

TEST(Buffers, RoundingToThreeDecimals) {
    // A half goes away from zero on both sides, as 2.0005 and -2.0005 show. 4.0004999 is just
    // short of a half and must stay at 4.0.
    const std::pair<double, double> cases[] = {
        {6.8885, 6.889}, {9.30516, 9.305}, {2.0005, 2.001}, {-2.0005, -2.001}, {4.0004999, 4.0}, {7.0, 7.0},
    };
    for (const auto& [in, out] : cases) EXPECT_DOUBLE_EQ(Round3(in), out) << in;
}

TEST(Buffers, NamesRangesAndNernst) {
    EXPECT_EQ(BufferSetNamed("nist"), BufferSet::Nist);
    EXPECT_EQ(BufferSetNamed("us"), BufferSet::Us);
    EXPECT_FALSE(BufferSetNamed("NIST"));
    // The literal is split before the C because C is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(TableRangeText(BufferSet::Nist), "10 to 40 \xC2\xB0""C");
    EXPECT_EQ(TableRangeText(BufferSet::Us), "0 to 50 \xC2\xB0""C");
    EXPECT_STREQ(NominalText(BufferSet::Us, Buffer::Neutral), "7.00");
    // The published Nernst table to its two decimals.
    const std::pair<double, double> nernst[] = {{0, 54.20}, {20, 58.17}, {25, 59.16}, {40, 62.14}, {60, 66.10}};
    for (const auto& [c, mv] : nernst) EXPECT_NEAR(NernstMvPerPh(c), mv, 0.01) << c;
}

TEST(Health, VerdictEdgesAreClosedOnTheBetterSide) {
    // 95 to 105 is good, 90 up to 95 clean, 85 up to 90 service. Above 105 there is no milder
    // grade, so 105.001 goes straight to refused.
    const std::pair<double, const char*> slope[] = {
        {95, kGood},    {105, kGood},     {100, kGood},     {94.999, kClean}, {90, kClean},     {89.999, kService},
        {85, kService}, {84.999, kRefused}, {105.001, kRefused}, {0, kRefused},
    };
    for (const auto& [p, v] : slope) EXPECT_STREQ(SlopeVerdict(p), v) << p;
    const std::pair<double, const char*> offset[] = {
        {0, kGood}, {30, kGood}, {-30, kGood}, {30.001, kWorn}, {-60, kWorn}, {60, kWorn}, {60.001, kRefused},
        {-61, kRefused},
    };
    for (const auto& [mv, v] : offset) EXPECT_STREQ(OffsetVerdict(mv), v) << mv;
}

// Readings of an electrode at a share of Nernst and an offset at pH 7,
// at 25 °C on a scale of 0.1 mV per count, in the nist set.
HealthInput Electrode(double percent, double offsetMv, double neutralAnalysis = 0) {
    const double s = NernstMvPerPh(25) * percent / 100 / 0.1;  // counts per pH
    const double raw7 = offsetMv / 0.1;
    HealthInput in;
    in.celsius = 25;
    in.mvPerCount = 0.1;
    in.neutral = {6.864, neutralAnalysis};
    // The buffer is not at pH 7, so even with no offset a full slope of 591.6 counts per pH gives
    // a raw reading of 591.6 * -0.136 = -80.5. JudgeSlope has to undo this step to get offsetMv
    // back.
    in.neutralRaw = raw7 + s * (6.864 - 7);
    // Both outer voltages are built from the neutral one, so neutralAnalysis shifts all three
    // alike and drops out of the differences that give the slopes.
    in.alkaline = {9.182, neutralAnalysis + s * (9.182 - 6.864)};
    in.acidic = {4.003, neutralAnalysis + s * (4.003 - 6.864)};
    return in;
}

TEST(Health, FiguresAndVerdictsFromTheReadings) {
    struct Case {
        double percent, offset;
        const char* verdict;
    };
    // The last row has two findings: a slope of 92 % asks for kClean and an offset of 45 mV for
    // kWorn, and the slope's verdict wins. With 100 % and -70 mV the offset alone is enough to
    // refuse.
    const Case cases[] = {
        {100, 0, kGood},   {92, 20, kClean},  {87, 0, kService}, {80, 0, kRefused},
        {106, 0, kRefused}, {100, 45, kWorn}, {100, -70, kRefused}, {92, 45, kClean},
    };
    for (const Case& c : cases) {
        // The stored offset shifts the analysis voltage, not the figures.
        for (double shift : {0.0, 250.0}) {
            const HealthResult r = JudgeSlope(Electrode(c.percent, c.offset, shift));
            EXPECT_EQ(r.verdict, c.verdict) << c.percent << " " << c.offset;
            ASSERT_TRUE(r.figures.alkalinePercent && r.figures.acidicPercent && r.figures.offsetMv);
            EXPECT_NEAR(*r.figures.alkalinePercent, c.percent, 1e-3);
            EXPECT_NEAR(*r.figures.acidicPercent, c.percent, 1e-3);
            EXPECT_NEAR(*r.figures.offsetMv, c.offset, 1e-3);
        }
    }
}

TEST(Health, APerfectElectrodeIsGoodThoughItsCoefficientsAreNot) {
    // 0 in the 6.86 buffer, ideal slope: through pH 7 the alkaline half
    // would read 106.3 % and the acidic 95.7 %, and be refused.
    HealthInput in = Electrode(100, 0);
    in.neutralRaw.reset();
    const HealthResult r = JudgeSlope(in);
    EXPECT_EQ(r.verdict, kGood);
    EXPECT_NEAR(*r.figures.alkalinePercent, 100, 1e-3);
    // What a slope through pH 7 would give: the voltage of 2.318 pH over a distance of 2.182 pH,
    // about 106.2 %, which is past the limit of 105. Measured from the neutral buffer the same
    // readings make 100 %.
    const double throughPh7 = in.alkaline.voltage / (in.alkaline.ph - 7) * 0.1 / NernstMvPerPh(25) * 100;
    EXPECT_NEAR(throughPh7, 106.3, 0.1);
}

TEST(Health, AReversedSignIsRefusedWithoutTheScaleToo) {
    for (const bool scale : {true, false}) {
        HealthInput in = Electrode(100, 0);
        // Buffers swapped: the alkaline voltage below the neutral one.
        in.alkaline.voltage = -in.alkaline.voltage;
        // Electrode puts the neutral voltage at 0 here, so changing the signs mirrors both slopes
        // about it.
        in.acidic.voltage = -in.acidic.voltage;
        // A percentage of Nernst needs the mV per count, but the sign of the slope already shows
        // in plain counts.
        if (!scale) in.mvPerCount.reset();
        const HealthResult r = JudgeSlope(in);
        EXPECT_EQ(r.verdict, kRefused) << scale;
        ASSERT_FALSE(r.reasons.empty());
        EXPECT_NE(r.reasons[0].find("reversed"), std::string::npos);
    }
}

TEST(Health, WithoutTheScaleTheHalvesAndTheFirstCalibrationAreCompared) {
    HealthInput in = Electrode(100, 0);
    in.mvPerCount.reset();
    in.acidic.voltage *= 0.85;  // 15 % weaker acidic half
    CalibrationRecord first;
    first.time = "2026-01-02T03:04:05.000+00:00";
    // Dividing by 0.93 makes the first slope the larger one, so that the present slope comes out
    // at 93.0 % of it.
    first.health.alkalineCountsPerPh = (in.alkaline.voltage - in.neutral.voltage) / (9.182 - 6.864) / 0.93;
    first.health.acidicCountsPerPh = 10000;
    in.first = first;
    const HealthResult r = JudgeSlope(in);
    EXPECT_EQ(r.verdict, kUnjudged);
    EXPECT_FALSE(r.figures.alkalinePercent);
    ASSERT_TRUE(r.figures.halvesApartPercent);
    // The gap is taken against the mean of the halves: 100 and 85 have the mean 92.5, so 15 / 92.5
    // = 16.2 %.
    EXPECT_NEAR(*r.figures.halvesApartPercent, 15 / 92.5 * 100, 1e-3);
    ASSERT_EQ(r.reasons.size(), 3u);
    EXPECT_NE(r.reasons[0].find("differ by 16.2 %"), std::string::npos) << r.reasons[0];
    EXPECT_EQ(r.reasons[1], "alkaline slope 93.0 % of its first recorded calibration on 2026-01-02");
    // Within 10 % there is no warning.
    HealthInput close = Electrode(100, 0);
    close.mvPerCount.reset();
    // A gap of 9.5 over the mean of 95.25 is 9.97 %, just inside the limit. No first calibration
    // is set, so there is no comparison with one either.
    close.acidic.voltage *= 0.905;
    EXPECT_TRUE(JudgeSlope(close).reasons.empty());
}

TEST(Health, TheOffsetStepJudgedBeforeItsLoop) {
    // 6.86 buffer at 25 °C, raw 200 counts of 0.1 mV: 20 mV there, plus
    // the ideal slope to pH 7.
    const HealthResult r = JudgeOffset(6.864, 200, 25, 0.1);
    EXPECT_NEAR(*r.figures.offsetMv, 20 + 59.16 * 0.136, 0.01);
    EXPECT_EQ(r.verdict, kGood);
    // 600 counts are 60 mV, which by itself is still worn; the 8.05 mV from here to pH 7 make it
    // 68.05 and tip it to refused.
    EXPECT_EQ(JudgeOffset(6.864, 600, 25, 0.1).verdict, kRefused);
    EXPECT_EQ(JudgeOffset(7.0, -400, 25, 0.1).verdict, kWorn);
}

CalibrationRecord Rec(const char* time, int address, const char* result, std::map<std::string, int> written) {
    CalibrationRecord r;
    r.time = time;
    r.unixMs = ParseIsoTime(time);
    r.address = address;
    r.result = result;
    r.written = std::move(written);
    return r;
}

TEST(Restore, LastValueOfEachParameterAtOrBeforeTheTime) {
    // Each record holds just the parameters it wrote, so a plan may draw on several. The
    // check-failed one still counts, as 7100 and 8100 below show; the one with the result
    // "restored" does not, and address 2 must not lend its offset of 99.
    const std::vector<CalibrationRecord> records{
        Rec("2026-01-01T10:00:00Z", 1, "written", {{"coefficient", 7000}, {"ph0-voltage", 8000}}),
        Rec("2026-01-01T11:00:00Z", 1, "written", {{"offset", -12}}),
        Rec("2026-01-02T10:00:00Z", 1, "restored", {{"coefficient", 1}, {"ph0-voltage", 2}}),  // did not take
        Rec("2026-01-03T10:00:00Z", 1, "check-failed", {{"coefficient", 7100}, {"ph0-voltage", 8100}}),
        Rec("2026-01-03T11:00:00Z", 2, "written", {{"offset", 99}}),
        Rec("2026-01-04T10:00:00Z", 1, "written", {{"coefficient", 7200}, {"ph0-voltage", 8200}, {"offset", 5}}),
    };
    struct Case {
        const char* at;  // nullptr: now
        int coefficient, ph0, offset;  // -1: absent
    };
    const Case cases[] = {
        {nullptr, 7200, 8200, 5},
        {"2026-01-04T10:00:00Z", 7200, 8200, 5},          // at the time itself
        {"2026-01-04T09:59:59.999Z", 7100, 8100, -12},    // a hair before
        {"2026-01-02T12:00:00Z", 7000, 8000, -12},        // the undone one skipped
        {"2026-01-01T10:30:00Z", 7000, 8000, -1},
        {"2026-01-01T12:00:00+02:00", 7000, 8000, -1},    // 10:00 UTC
    };
    for (const Case& c : cases) {
        // No time means the latest state; the last argument, left empty, keeps the plan to the
        // records of address 1 itself.
        const RestorePlan p = PlanRestore(records, 1, c.at ? ParseIsoTime(c.at) : std::nullopt, std::nullopt);
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.values.at("coefficient").value, c.coefficient) << (c.at ? c.at : "now");
        EXPECT_EQ(p.values.at("ph0-voltage").value, c.ph0) << (c.at ? c.at : "now");
        // The count comes first because at() throws on a missing key, and a plan without an offset
        // is a valid one.
        EXPECT_EQ(p.values.count("offset") ? p.values.at("offset").value : -1, c.offset) << (c.at ? c.at : "now");
    }
    EXPECT_FALSE(PlanRestore(records, 1, ParseIsoTime("2025-12-31T00:00:00Z"), std::nullopt).error.empty());
}

TEST(Restore, AnotherAddressOnlyWhenNamed) {
    const std::vector<CalibrationRecord> records{
        Rec("2026-01-01T10:00:00Z", 3, "written", {{"coefficient", 7000}, {"ph0-voltage", 8000}}),
        Rec("2026-01-01T11:00:00Z", 4, "written", {{"offset", 7}}),
    };
    const RestorePlan refused = PlanRestore(records, 1, std::nullopt, std::nullopt);
    EXPECT_TRUE(refused.values.empty());
    EXPECT_NE(refused.error.find("only of address 3, 4"), std::string::npos) << refused.error;
    const RestorePlan taken = PlanRestore(records, 1, std::nullopt, 3);
    EXPECT_TRUE(taken.error.empty()) << taken.error;
    EXPECT_EQ(taken.values.at("coefficient").value, 7000);
    // Records of address 4 are not mixed in, so its offset of 7 stays out of the plan.
    EXPECT_EQ(taken.values.count("offset"), 0u);
}

}  // namespace
}  // namespace ph::instrument
