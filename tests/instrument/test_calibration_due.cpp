// Each sensor's standing with its calibration, from a record file read
// through the record's own parser: which lines count, the age, the due
// date and the verdict of the last judged step.
#include <gtest/gtest.h>

#include "instrument/calibration_due.h"

namespace ph::instrument {
namespace {

constexpr std::int64_t kDay = 86400000;

std::vector<CalibrationRecord> Records(const std::string& text) {
    const RecordFile f = ReadRecordText("cal.jsonl", text);
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    return f.records;
}

const std::int64_t kJan10 = *ParseIsoTime("2026-01-10T00:00:00Z");

TEST(CalibrationDue, TheLastCalibrationMadeCounts) {
    const auto records = Records(
        // Version 0 (no version): an offset written for address 1.
        "{\"time\": \"2026-01-01T12:00:00.000+00:00\", \"address\": 1, \"step\": \"offset\", \"buffers\": [6.86], "
        "\"voltages\": [3], \"old\": {}, \"new\": {\"offset\": 3}, \"result\": \"written\"}\n"
        // A slope judged, with the scale known.
        "{\"version\": 1, \"time\": \"2026-01-02T00:00:00+00:00\", \"address\": 1, \"step\": \"slope\", "
        "\"buffers\": [9.18, 4.01], \"voltages\": [1528, -2418], \"old\": {}, \"new\": {}, "
        "\"health\": {\"alkaline_percent\": 97.5, \"acidic_percent\": 92}, \"verdict\": \"clean the electrode\", "
        "\"result\": \"written\"}\n"
        // Not calibrations: refused, a restore, another address's.
        "{\"version\": 1, \"time\": \"2026-01-05T00:00:00+00:00\", \"address\": 1, \"step\": \"slope\", "
        "\"buffers\": [], \"voltages\": [], \"old\": {}, \"new\": {}, \"verdict\": \"refused\", \"result\": \"refused\"}\n"
        "{\"version\": 1, \"time\": \"2026-01-06T00:00:00+00:00\", \"address\": 1, \"step\": \"restore\", "
        "\"buffers\": [], \"voltages\": [], \"old\": {}, \"new\": {}, \"result\": \"restored\"}\n"
        "{\"version\": 1, \"time\": \"2026-01-08T00:00:00+00:00\", \"address\": 2, \"step\": \"offset\", "
        "\"buffers\": [], \"voltages\": [], \"old\": {}, \"new\": {}, \"result\": \"written\"}\n");

    struct Case {
        int address;
        std::int64_t now;
        std::optional<double> due;
        const char* state;
        double age;
    };
    const Case cases[] = {
        {1, kJan10, 14, "ok", 8.0},
        {1, kJan10, 8, "overdue", 8.0},      // due exactly now
        {1, kJan10, 8.5, "ok", 8.0},
        {1, kJan10, std::nullopt, "ok", 8.0},  // no due date asked for
        {2, kJan10, 1, "overdue", 2.0},
        {3, kJan10, 14, "unknown", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " due " + (c.due ? std::to_string(*c.due) : "-"));
        const CalibrationStanding s = StandingOf(records, c.address, c.now, c.due);
        EXPECT_EQ(s.state, c.state);
        EXPECT_DOUBLE_EQ(s.ageDays, c.age);
        EXPECT_EQ(s.dueUnixMs.has_value(), c.due.has_value() && c.address != 3);
    }
    const CalibrationStanding one = StandingOf(records, 1, kJan10, 14);
    EXPECT_EQ(one.time, "2026-01-02T00:00:00+00:00");
    EXPECT_EQ(*one.dueUnixMs, *one.unixMs + 14 * kDay);
    // The verdict and the halves of the last judged calibration, not the refused one.
    EXPECT_EQ(one.verdict, "clean the electrode");
    EXPECT_DOUBLE_EQ(*one.alkalineRatio, 0.975);
    EXPECT_DOUBLE_EQ(*one.acidicRatio, 0.92);
    const CalibrationStanding two = StandingOf(records, 2, kJan10, 14);
    EXPECT_EQ(two.verdict, "");
    EXPECT_FALSE(two.alkalineRatio);
}

TEST(CalibrationDue, AFailedCheckStillLeftItCalibrated) {
    CalibrationRecord r;
    r.step = "slope";
    r.result = "check-failed";
    EXPECT_TRUE(IsCalibration(r));
    for (const char* result : {"refused", "restored", "restore-failed", "write-failed", ""}) {
        r.result = result;
        EXPECT_FALSE(IsCalibration(r)) << result;
    }
}

}  // namespace
}  // namespace ph::instrument
