/*
 * Holds the record's printed forms, the word for each outcome and the reading of a sensor's reply
 * to literal expected results. Tests that use the fixture run in a fixed time zone, because
 * records print local time. The other tests need no zone, as they compare no printed time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "poll/record.h"
#include "poll/record_reply.h"

namespace ph::cli {
namespace {

// A good record for tests to alter. The outcome is left at its default, which the tests expect to
// be ok; the 700 is pH in hundredths and prints as 7.00.
Record Sample() {
    Record r;
    r.time = WallClock::time_point(std::chrono::milliseconds(1777889472345LL));  // 2026-05-04T10:11:12.345Z
    r.address = 1;
    r.run = "ab12";
    r.seq = 1;
    r.values = Measurement::Of({700, -100, 10});
    return r;
}

class RecordForms : public ::testing::Test {
protected:
    // TZ belongs to the whole process, so it is set before each test and removed after it. The C
    // library takes up the change at tzset.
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
    // The header names error even for a good record, and the row below ends in a comma for that
    // empty cell; JSON leaves the field out.
    EXPECT_EQ(CsvHeader(RecordFields(r)), "time,address,run,seq,ph,raw_voltage,analysis_voltage,error\n");
    EXPECT_EQ(CsvRow(RecordFields(r)), "2026-05-04T18:11:12.345+08:00,1,ab12,1,7.00,-100,10,\n");
    // The longest name has 16 letters, so both values start after 17 characters.
    EXPECT_EQ(TextBlock({{"ph", "7.00", true}, {"analysis_voltage", "10", true}}),
              "ph               7.00\nanalysis_voltage 10\n\n");

    Record e = Sample();
    // Without values the three measurement cells stay empty but keep their commas, so the error
    // word remains in the eighth column.
    e.values.reset();
    e.outcome = Outcome::ExceptionReply(2);
    EXPECT_EQ(RecordJson(e),
              "{\"time\": \"2026-05-04T18:11:12.345+08:00\", \"address\": 1, \"run\": \"ab12\", \"seq\": 1, "
              "\"error\": \"exception:illegal-data-address\"}\n");
    EXPECT_EQ(CsvRow(RecordFields(e)), "2026-05-04T18:11:12.345+08:00,1,ab12,1,,,,exception:illegal-data-address\n");
}

// Scripts match these words: each outcome has its own, made only here.
TEST(OutcomeWords, OneWordPerOutcome) {
    using K = Outcome::Kind;
    const struct {
        Outcome outcome;
        const char* word;
    } cases[] = {
        {Outcome::Of(K::Ok), ""},
        {Outcome::Of(K::Timeout), "timeout"},
        {Outcome::Of(K::Crc), "crc"},
        {Outcome::Of(K::Length), "length"},
        {Outcome::Of(K::Mismatch), "mismatch"},
        {Outcome::Of(K::Overrun), "overrun"},
        {Outcome::Of(K::PortLost), "port-lost"},
        {Outcome::ExceptionReply(1), "exception:illegal-function"},
        {Outcome::ExceptionReply(2), "exception:illegal-data-address"},
        {Outcome::ExceptionReply(0x0B), "exception:gateway-target-device-failed-to-respond"},
        {Outcome::ExceptionReply(0x42), "exception:exception-code-66"},
    };
    // The last case has a code without a name of its own: its word carries the number in decimal,
    // 0x42 becoming 66.
    for (const auto& c : cases) EXPECT_EQ(OutcomeWord(c.outcome), c.word);
    // The reply check's verdicts map onto the same outcomes.
    EXPECT_EQ(Outcome::OfFault(ReplyFault::None, 0), Outcome::Of(K::Ok));
    EXPECT_EQ(Outcome::OfFault(ReplyFault::Crc, 0), Outcome::Of(K::Crc));
    EXPECT_EQ(Outcome::OfFault(ReplyFault::Mismatch, 0), Outcome::Of(K::Mismatch));
    // The second argument is the exception code, which has to survive the mapping; the check after
    // this one makes sure that two codes don't compare equal.
    EXPECT_EQ(Outcome::OfFault(ReplyFault::Exception, 6), Outcome::ExceptionReply(6));
    EXPECT_NE(Outcome::ExceptionReply(6), Outcome::ExceptionReply(4));
}

TEST_F(RecordForms, QuotingOfTexts) {
    EXPECT_EQ(CsvCell("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
    // A newline has a short escape, while the control byte 0x01 takes the four-digit form.
    EXPECT_EQ(JsonQuoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// The rule the broker's status and the page share: a gateway's word for a
// silent sensor is no answer, any other exception is one.
TEST(RecordReply, WhatARecordSaysOfItsSensor) {
    using K = Outcome::Kind;
    const std::pair<Outcome, SensorReply> cases[] = {
        {Outcome::Of(K::Ok), SensorReply::Answered},
        {Outcome::ExceptionReply(6), SensorReply::Answered},
        {Outcome::ExceptionReply(2), SensorReply::Answered},
        {Outcome::ExceptionReply(0x0A), SensorReply::NoAnswer},
        {Outcome::ExceptionReply(0x0B), SensorReply::NoAnswer},
        {Outcome::Of(K::Timeout), SensorReply::NoAnswer},
        {Outcome::Of(K::Crc), SensorReply::NoAnswer},
        {Outcome::Of(K::Length), SensorReply::NoAnswer},
        {Outcome::Of(K::Mismatch), SensorReply::NoAnswer},
        {Outcome::Of(K::PortLost), SensorReply::NoAnswer},
        {Outcome::Of(K::Overrun), SensorReply::NotAsked},
    };
    for (const auto& [outcome, expected] : cases) {
        // Sample's values stay in the record even for a timeout, so the expected answer has to
        // follow from the outcome and not from whether values are there.
        Record r = Sample();
        r.outcome = outcome;
        EXPECT_EQ(ReplyOf(r), expected) << OutcomeWord(outcome);
    }
}

// Both ids come from one process, so an id made from the process number alone would fail.
TEST(RunId, DiffersFromRunToRun) { EXPECT_NE(NewRunId(), NewRunId()); }

}  // namespace
}  // namespace ph::cli
