/*
 * Pins the exact text a record turns into as JSON, CSV and an aligned text block, and how its
 * error text is classed as a sensor reply. The tests start from one fixed record and change only
 * the part they examine. Those that print a time run under a fixed time zone, because the expected
 * strings carry local time with its offset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cli/record.h"
#include "cli/record_reply.h"

namespace ph::cli {
namespace {

Record Sample() {
    Record r;
    r.time = WallClock::time_point(std::chrono::milliseconds(1777889472345LL));  // 2026-05-04T10:11:12.345Z
    r.address = 1;
    r.run = "ab12";
    r.seq = 1;
    // The pH is held as text, so its two decimals reach the output unchanged; JSON still shows it
    // unquoted, as a number.
    r.values = Measurement{"7.00", -100, 10};
    return r;
}

class RecordForms : public ::testing::Test {
protected:
    // tzset() makes the C library take up the changed TZ; with +08:00, 10:11:12.345Z prints as
    // 18:11:12.345.
    void SetUp() override {
        ::setenv("TZ", "Asia/Singapore", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_F(RecordForms, TheSchemaInItsThreeForms) {
    const Record r = Sample();
    EXPECT_EQ(RecordJson(r),
              "{\"time\": \"2026-05-04T18:11:12.345+08:00\", \"address\": 1, \"run\": \"ab12\", \"seq\": 1, "
              "\"ph\": 7.00, \"raw_voltage\": -100, \"analysis_voltage\": 10}\n");
    EXPECT_EQ(CsvHeader(RecordFields(r)), "time,address,run,seq,ph,raw_voltage,analysis_voltage,error\n");
    EXPECT_EQ(CsvRow(RecordFields(r)), "2026-05-04T18:11:12.345+08:00,1,ab12,1,7.00,-100,10,\n");
    // Names are padded to the longest one, 16 characters here, plus one space, and an empty line
    // ends the block.
    EXPECT_EQ(TextBlock({{"ph", "7.00", true}, {"analysis_voltage", "10", true}}),
              "ph               7.00\nanalysis_voltage 10\n\n");

    Record e = Sample();
    // Without values JSON leaves the three keys out, while CSV keeps their empty cells so the
    // columns still match the header.
    e.values.reset();
    e.error = "exception:illegal-data-address";
    EXPECT_EQ(RecordJson(e),
              "{\"time\": \"2026-05-04T18:11:12.345+08:00\", \"address\": 1, \"run\": \"ab12\", \"seq\": 1, "
              "\"error\": \"exception:illegal-data-address\"}\n");
    EXPECT_EQ(CsvRow(RecordFields(e)), "2026-05-04T18:11:12.345+08:00,1,ab12,1,,,,exception:illegal-data-address\n");
}

TEST_F(RecordForms, QuotingOfTexts) {
    EXPECT_EQ(CsvCell("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(JsonQuoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// The rule the broker's status and the page share: a gateway's word for a
// silent sensor is no answer, any other exception is one.
TEST(RecordReply, WhatARecordSaysOfItsSensor) {
    const std::pair<const char*, SensorReply> cases[] = {
        {"", SensorReply::Answered},
        {"exception:server-device-busy", SensorReply::Answered},
        {"exception:illegal-data-address", SensorReply::Answered},
        {"exception:gateway-path-unavailable", SensorReply::NoAnswer},
        {"exception:gateway-target-device-failed-to-respond", SensorReply::NoAnswer},
        {"timeout", SensorReply::NoAnswer},
        {"mismatch", SensorReply::NoAnswer},
        {"port-lost", SensorReply::NoAnswer},
        {"overrun", SensorReply::NotAsked},
    };
    for (const auto& [error, expected] : cases) {
        // The sample's values stay set in each case, so the error text alone must decide the
        // result.
        Record r = Sample();
        r.error = error;
        EXPECT_EQ(ReplyOf(r), expected) << error;
    }
}

TEST(RunId, DiffersFromRunToRun) { EXPECT_NE(NewRunId(), NewRunId()); }

}  // namespace
}  // namespace ph::cli
