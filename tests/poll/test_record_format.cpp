// The record formatter against the one it replaced (old_record_format),
// over the same records: every outcome, values at their limits, runs that
// need quoting, times around seconds, days and odd UTC offsets, in all
// three forms, with one formatter reused from record to record as a poll
// does and with a fresh one for each.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "old_record_format.h"
#include "poll/record_format.h"

namespace ph::cli {
namespace {

using K = Outcome::Kind;

class Zone {
public:
    explicit Zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        ::unsetenv("TZ");
        ::tzset();
    }
};

std::vector<Record> Records() {
    const Outcome outcomes[] = {
        Outcome::Of(K::Ok),          Outcome::Of(K::Timeout),      Outcome::Of(K::Crc),
        Outcome::Of(K::Length),      Outcome::Of(K::Mismatch),     Outcome::Of(K::Overrun),
        Outcome::Of(K::PortLost),    Outcome::ExceptionReply(1),   Outcome::ExceptionReply(2),
        Outcome::ExceptionReply(0x0B), Outcome::ExceptionReply(0x42),
    };
    const long long times[] = {
        1777889472345LL,  // 2026-05-04T10:11:12.345Z
        1777889472999LL, 1777889473000LL, 1777889473001LL,  // across a second
        1777939199999LL, 1777939200000LL,                   // across a UTC midnight
        0LL, -1LL, -1001LL,                                 // the epoch, and before it
        4102444800123LL,                                    // 2100
    };
    const Measurement values[] = {
        Measurement::Of({700, -100, 10}), Measurement::Of({0, 0, 0}), Measurement::Of({65535, -32768, 32767}),
        Measurement::Of({5, -1, 1}), Measurement::Of({1234, 32767, -32768}),
    };
    const char* runs[] = {"ab12cd34ef56ab78", "", "a,b", "say \"hi\"", "tab\there", "line\nbreak", "back\\slash",
                          "\x01\x1f", "\xc3\xa9t\xc3\xa9"};
    const unsigned long long seqs[] = {0, 1, 42, ULLONG_MAX};
    const int addresses[] = {1, 35, 247, 0};
    using instrument::AlarmState;
    const AlarmState alarms[] = {AlarmState::Unknown, AlarmState::Ok, AlarmState::Low, AlarmState::High};

    std::vector<Record> out;
    std::size_t k = 0;
    for (const long long t : times) {
        for (const Outcome o : outcomes) {
            Record r;
            r.time = WallClock::time_point(std::chrono::milliseconds(t + static_cast<long long>(k % 3)));
            r.address = addresses[k % std::size(addresses)];
            r.run = runs[k % std::size(runs)];
            r.seq = seqs[k % std::size(seqs)] + (seqs[k % std::size(seqs)] == ULLONG_MAX ? 0 : k);
            r.outcome = o;
            if (o.ok()) r.values = values[k % std::size(values)];
            out.push_back(r);
            // The same with an alarm band: its state after every field.
            r.alarm = alarms[k % std::size(alarms)];
            out.push_back(r);
            ++k;
        }
    }
    // An ok record without values (a reply too short to decode), and one
    // of every run with values, so that each run meets the text's column.
    Record bare;
    bare.time = WallClock::time_point(std::chrono::milliseconds(times[0]));
    bare.run = "r";
    out.push_back(bare);
    for (const char* run : runs) {
        Record r = bare;
        r.run = run;
        r.values = values[0];
        out.push_back(r);
    }
    return out;
}

TEST(RecordFormat, WritesWhatTheOldFormatterWroteInEveryForm) {
    // UTC, whole hours either side, and the half and three-quarter hour
    // offsets, with daylight saving (POSIX rules, so no zone files are
    // needed).
    const char* zones[] = {"UTC0", "SGT-8", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NST3:30NDT,M3.2.0,M11.1.0",
                           "<+1345>-13:45<+1245>-12:45,M9.5.0/2:45,M4.1.0/3:45", "<-12>12"};
    const std::vector<Record> records = Records();
    for (const char* tz : zones) {
        const Zone zone(tz);
        RecordFormatter reused;
        for (const Record& r : records) {
            const std::string what = std::string(tz) + " seq " + std::to_string(r.seq) + " " + OutcomeWord(r.outcome);
            EXPECT_EQ(reused.json(r), oldformat::Json(r)) << what;
            EXPECT_EQ(reused.csv(r), oldformat::CsvRow(r)) << what;
            EXPECT_EQ(reused.csv(r, true), oldformat::CsvHeader(r) + oldformat::CsvRow(r)) << what;
            EXPECT_EQ(reused.text(r), oldformat::Text(r)) << what;
            EXPECT_EQ(reused.csvHeader(r), oldformat::CsvHeader(r)) << what;
            RecordFormatter fresh;
            EXPECT_EQ(fresh.text(r), oldformat::Text(r)) << what;
            EXPECT_EQ(RecordJson(r), oldformat::Json(r)) << what;
            // The field list the other commands format goes the old way too.
            EXPECT_EQ(JsonLine(RecordFields(r)), oldformat::Json(r)) << what;
            EXPECT_EQ(TextBlock(RecordFields(r)), oldformat::Text(r)) << what;
        }
    }
}

// A field a feature adds comes after the record's own, only when that
// feature is configured, and widens the text's column when it is longest.
TEST(RecordFormat, ATrailingFieldComesLastAndOnlyWhenConfigured) {
    const Zone zone("UTC0");
    Record r;
    r.time = WallClock::time_point(std::chrono::milliseconds(1777889472345LL));
    r.address = 1;
    r.run = "ab";
    r.seq = 7;
    r.values = Measurement::Of({700, -100, 10});
    RecordFormatter plain;
    EXPECT_EQ(plain.json(r), oldformat::Json(r));

    const auto level = [](const Record& rec, std::string& out) {
        if (!rec.values) return false;
        out += rec.values->value[0] > 800 ? "high" : "normal";
        return true;
    };
    RecordFormatter extra(MeasuredValues(), {{"a_rather_long_alarm_state", false, level}});
    EXPECT_EQ(extra.json(r),
              "{\"time\": \"2026-05-04T10:11:12.345+00:00\", \"address\": 1, \"run\": \"ab\", \"seq\": 7, "
              "\"ph\": 7.00, \"raw_voltage\": -100, \"analysis_voltage\": 10, \"a_rather_long_alarm_state\": \"normal\"}\n");
    EXPECT_EQ(extra.csvHeader(r), "time,address,run,seq,ph,raw_voltage,analysis_voltage,error,a_rather_long_alarm_state\n");
    EXPECT_EQ(extra.csv(r), "2026-05-04T10:11:12.345+00:00,1,ab,7,7.00,-100,10,,normal\n");
    const std::string pad(26 - 4, ' ');
    EXPECT_EQ(extra.text(r).substr(0, 26 + 30), "time" + pad + "2026-05-04T10:11:12.345+00:00\n");
    Record e = r;
    e.values.reset();
    e.outcome = Outcome::Of(K::Timeout);
    EXPECT_EQ(extra.csv(e), "2026-05-04T10:11:12.345+00:00,1,ab,7,,,,timeout,\n");
    EXPECT_EQ(extra.text(e), oldformat::Text(e));
}

}  // namespace
}  // namespace ph::cli
