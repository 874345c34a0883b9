// The poll's schedule and its keeper of the line on a fake line and a fake
// clock: the grid over thousands of ticks, skipped ticks after a slow
// cycle, a device that goes and comes back, the back-off when nothing tells
// that it is back, and the summary's counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/poll_loop.h"
#include "fake_line.h"
#include "said_lines.h"

namespace ph::test {
namespace {

using cli::Record;
using namespace std::chrono_literals;
using clitest::SaidLines;

class Records : public cli::RecordSink {
public:
    bool write(const Record& r) override {
        got.push_back(r);
        return true;
    }
    std::string error() const override { return {}; }
    void portStateChanged(bool open) override { states.push_back(open); }
    std::vector<Record> got;
    std::vector<bool> states;
};

struct PollRun {
    int status = -1;
    std::string said;  // stderr
};

PollRun Poll(FakeLine& line, Records& out, int intervalMs, std::optional<long> count, int timeoutMs = 100,
         int retries = 0) {
    cli::PollPlan o;
    o.intervalMs = intervalMs;
    o.count = count;
    o.timeoutMs = timeoutMs;
    o.retries = retries;
    cli::SignalPipe pipe;  // never installed: the fake line's script stops the poll
    testing::internal::CaptureStderr();
    PollRun r;
    r.status = cli::PollOn(line, o, "run", pipe, out);
    r.said = testing::internal::GetCapturedStderr();
    return r;
}

// The record's time from the poll's start, in ms.
long long At(const FakeLine& line, const Record& r) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(r.time - line.wallNow() +
                                                                 (line.now() - line.start()))
        .count();
}

TEST(PollOnAFakeLine, TwoThousandTicksOnTheGrid) {
    FakeLine line;
    Records out;
    const PollRun run = Poll(line, out, 50, 2000);
    ASSERT_EQ(run.status, 0) << run.said;
    ASSERT_EQ(out.got.size(), 2000u);
    for (std::size_t k = 0; k < out.got.size(); ++k) {
        ASSERT_EQ(out.got[k].seq, k + 1);
        ASSERT_TRUE(out.got[k].outcome.ok()) << k << " " << OutcomeWord(out.got[k].outcome);
        ASSERT_EQ(At(line, out.got[k]), 50LL * static_cast<long long>(k)) << k;
    }
    EXPECT_NE(run.said.find("sent 2000, answered 2000, timeouts 0, bad replies 0, port lost 0,"), std::string::npos)
        << run.said;
}

// A cycle longer than the interval skips the ticks it overran, one overrun
// record each at the time it would have gone out; the grid goes on.
TEST(PollOnAFakeLine, ASlowCycleSkipsTicks) {
    FakeLine line;
    line.replies = {{}, {FakeLine::Kind::Timeout}, {}, {}};
    Records out;
    const PollRun run = Poll(line, out, 100, 6, 250);
    ASSERT_EQ(run.status, 0) << run.said;
    ASSERT_EQ(out.got.size(), 6u);
    const std::vector<std::string> errors{"", "timeout", "overrun", "overrun", "", ""};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(OutcomeWord(out.got[k].outcome), errors[k]) << k;
        EXPECT_EQ(At(line, out.got[k]), 100LL * static_cast<long long>(k)) << k;
    }
    EXPECT_EQ(line.sends.size(), 4u);
    EXPECT_NE(run.said.find("overruns 2"), std::string::npos) << run.said;
}

// A wake that comes late (a client's exchange held the line, the process
// was stopped): the ticks passed over get their overrun records before the
// record of the late requests, which keeps the moment they went out, so
// the time never goes back along seq.
class LateWakeLine : public FakeLine {
public:
    link::WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) override {
        if (t == start() + lateTick) t += late;
        return FakeLine::waitUntil(t, watchForReturn);
    }
    milliseconds lateTick{200};
    milliseconds late{450};
};

TEST(PollOnAFakeLine, ALateWakeWritesThePassedTicksFirst) {
    LateWakeLine line;
    Records out;
    const PollRun run = Poll(line, out, 100, 8);
    ASSERT_EQ(run.status, 0) << run.said;
    const std::vector<std::string> errors{"", "", "overrun", "overrun", "overrun", "overrun", "", ""};
    const std::vector<long long> at{0, 100, 200, 300, 400, 500, 650, 700};
    ASSERT_EQ(out.got.size(), errors.size());
    for (std::size_t k = 0; k < errors.size(); ++k) {
        EXPECT_EQ(out.got[k].seq, k + 1);
        EXPECT_EQ(OutcomeWord(out.got[k].outcome), errors[k]) << k;
        EXPECT_EQ(At(line, out.got[k]), at[k]) << k;
    }
    EXPECT_NE(run.said.find("overruns 4"), std::string::npos) << run.said;
    EXPECT_EQ(run.said.find("clock"), std::string::npos) << run.said;
}

// The machine's clock set back a second mid-poll: the records keep the
// clock's time (nothing is hidden or made up), and stderr says so once.
class ClockSetBackLine : public FakeLine {
public:
    WallClock::time_point wallNow() const override {
        return FakeLine::wallNow() - (now() >= start() + 300ms ? std::chrono::seconds(1) : std::chrono::seconds(0));
    }
};

TEST(PollOnAFakeLine, AClockSetBackIsSaidOnce) {
    ClockSetBackLine line;
    Records out;
    const PollRun run = Poll(line, out, 100, 6);
    ASSERT_EQ(run.status, 0) << run.said;
    ASSERT_EQ(out.got.size(), 6u);
    EXPECT_EQ(out.got[3].time, out.got[2].time - 900ms);
    EXPECT_EQ(out.got[5].time, out.got[4].time + 100ms);
    const std::string said = "warning: the machine's clock went back 900 ms (record 4 of address 1 is timed before the "
                             "record before it); records keep the clock's time";
    EXPECT_NE(run.said.find(said), std::string::npos) << run.said;
    EXPECT_EQ(run.said.find("clock", run.said.find(said) + said.size()), std::string::npos) << run.said;
}

// Away for 15 s, then back: one port-lost exchange, records on every tick
// while it is away, reopened the moment it is back and polled at the next
// tick; and the sink told each change of the port.
TEST(PollOnAFakeLine, ADeviceThatComesBackIsPolledAtOnce) {
    struct Case {
        const char* name;
        milliseconds awayFor;
    };
    for (const Case c : {Case{"15 s", 15000ms}, Case{"3 s", 3000ms}, Case{"2 min", 120000ms}}) {
        SCOPED_TRACE(c.name);
        FakeLine line;
        line.awayBetween(1500ms, 1500ms + c.awayFor);
        line.stopAt = line.start() + 1500ms + c.awayFor + 3s;
        Records out;
        const PollRun run = Poll(line, out, 1000, std::nullopt);
        EXPECT_EQ(run.status, 0) << run.said;
        const auto back = line.start() + 1500ms + c.awayFor;
        ASSERT_FALSE(line.opens.empty());
        EXPECT_EQ(line.opens.back(), back);
        // The first tick after its return is answered.
        const long long backMs = (1500ms + c.awayFor).count();
        std::size_t firstAfter = 0;
        while (firstAfter < out.got.size() && At(line, out.got[firstAfter]) < backMs) ++firstAfter;
        ASSERT_LT(firstAfter, out.got.size());
        EXPECT_TRUE(out.got[firstAfter].outcome.ok());
        EXPECT_LE(At(line, out.got[firstAfter]) - backMs, 1000);
        for (std::size_t k = 2; k < firstAfter; ++k) EXPECT_EQ(OutcomeWord(out.got[k].outcome), "port-lost") << k;
        EXPECT_EQ(out.states, (std::vector<bool>{true, false, true}));
        EXPECT_NE(run.said.find("sent " + std::to_string(line.sends.size()) + ", answered " +
                                std::to_string(line.sends.size() - 1) + ", timeouts 0, bad replies 0, port lost 1,"),
                  std::string::npos)
            << run.said;
    }
}

// Where nothing tells that the device is back, the timed tries double
// from 1 s to 30 s, and find it at the next try after its return.
TEST(PollOnAFakeLine, WithoutAWatchTheTriesBackOff) {
    FakeLine line;
    line.watchable = false;
    line.awayBetween(500ms, 100s);
    line.stopAt = line.start() + 140s;
    Records out;
    const PollRun run = Poll(line, out, 1000, std::nullopt);
    EXPECT_EQ(run.status, 0) << run.said;
    std::vector<long long> gaps;
    for (std::size_t i = 2; i < line.opens.size(); ++i) {
        gaps.push_back(std::chrono::duration_cast<milliseconds>(line.opens[i] - line.opens[i - 1]).count());
    }
    // The first open, the loss at the 1 s tick, then tries at +1 s, +2 s...
    ASSERT_GE(line.opens.size(), 3u);
    EXPECT_EQ(line.opens[1] - line.start(), 2s);
    const std::vector<long long> expected{2000, 4000, 8000, 16000, 30000, 30000};
    ASSERT_GE(gaps.size(), expected.size());
    EXPECT_EQ(std::vector<long long>(gaps.begin(), gaps.begin() + 6), expected);
    EXPECT_LE(line.opens.back() - (line.start() + 100s), 30s);
    EXPECT_TRUE(out.got.back().outcome.ok());
}

// Missing at the start is waited for (said once), not an error; a
// missing device that never comes gives port-lost records until the stop.
TEST(PollOnAFakeLine, MissingAtTheStart) {
    FakeLine line;
    line.awayBetween(0ms, 2500ms);
    Records out;
    const PollRun run = Poll(line, out, 1000, 5);
    EXPECT_EQ(run.status, 0) << run.said;
    ASSERT_EQ(out.got.size(), 5u);
    EXPECT_EQ(OutcomeWord(out.got[0].outcome), "port-lost");
    EXPECT_EQ(OutcomeWord(out.got[2].outcome), "port-lost");
    EXPECT_TRUE(out.got[3].outcome.ok());
    EXPECT_EQ(line.opens.back(), line.start() + 2500ms);
    EXPECT_EQ(SaidLines(run.said, "missing"), 1u) << run.said;
    EXPECT_NE(run.said.find("port lost 0,"), std::string::npos) << run.said;  // nothing was in flight
}

// Late replies are counted as replies with their bytes; mismatch and the
// other bad replies as no answer.
TEST(PollOnAFakeLine, TheSummaryCounts) {
    FakeLine line;
    line.replies = {{FakeLine::Kind::Mismatch}, {FakeLine::Kind::Crc}, {FakeLine::Kind::Exception}, {}};
    line.lateBytes = {0, 11, 11, 0};
    Records out;
    const PollRun run = Poll(line, out, 100, 4);
    EXPECT_EQ(run.status, 0) << run.said;
    EXPECT_EQ(OutcomeWord(out.got[0].outcome), "mismatch");
    EXPECT_EQ(OutcomeWord(out.got[1].outcome), "crc");
    EXPECT_EQ(OutcomeWord(out.got[2].outcome), "exception:server-device-busy");
    EXPECT_NE(run.said.find("sent 4, answered 2, timeouts 0, bad replies 2, port lost 0, late replies discarded 2 "
                            "(22 bytes), overruns 0"),
              std::string::npos)
        << run.said;
}

}  // namespace
}  // namespace ph::test

namespace ph::test {
namespace {

// The pH band on a sensor whose value moves: the alarm goes on and off at
// the records the hysteresis and the delay (counted in time, not broken
// by a timeout) call for, turns unknown on the record that makes the
// sensor not answering, and each change is said once.
TEST(PollOnAFakeLine, AnAlarmWithHysteresisAndDelay) {
    struct Tick {
        int ph;  // hundredths; 0: a timeout
        const char* alarm;
    };
    const std::vector<Tick> ticks = {
        {700, "ok"},  {820, "ok"},   {830, "ok"},   {0, "ok"},     {825, "high"}, {795, "high"},
        {785, "high"}, {780, "high"}, {780, "high"}, {780, "ok"},  {0, "ok"},     {0, "ok"},
        {0, "unknown"}, {600, "low"}, {655, "low"}, {660, "low"}, {700, "low"},  {700, "low"},
        {700, "ok"},
    };
    FakeLine line;
    for (const Tick& t : ticks) {
        FakeLine::Reply r;
        if (t.ph == 0) r.kind = FakeLine::Kind::Timeout;
        else r.phHundredths = t.ph;
        line.replies.push_back(r);
    }
    cli::PollPlan o;
    o.intervalMs = 1000;
    o.count = static_cast<long>(ticks.size());
    o.timeoutMs = 100;
    o.retries = 0;
    o.failAfter = 3;
    o.alarm.low = 6.5;
    o.alarm.high = 8.0;
    o.alarm.hysteresis = 0.1;
    o.alarm.delayS = 3;
    cli::SignalPipe pipe;
    Records out;
    testing::internal::CaptureStderr();
    const int status = cli::PollOn(line, o, "run", pipe, out);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << said;
    ASSERT_EQ(out.got.size(), ticks.size());
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        ASSERT_TRUE(out.got[k].alarm) << k;
        EXPECT_EQ(instrument::AlarmWord(*out.got[k].alarm), std::string(ticks[k].alarm)) << "record " << k;
    }
    // The state is the record's last field, in each form.
    const std::string json = cli::JsonLine(cli::RecordFields(out.got[4]));
    EXPECT_NE(json.find(", \"alarm\": \"high\"}\n"), std::string::npos) << json;
    EXPECT_EQ(cli::CsvHeader(cli::RecordFields(out.got[3])),
              "time,address,run,seq,ph,raw_voltage,analysis_voltage,error,alarm\n");
    const std::vector<std::string> changes = {
        "alarm: address 1: unknown -> ok at pH 7.00",  "alarm: address 1: ok -> high at pH 8.25",
        "alarm: address 1: high -> ok at pH 7.80",     "alarm: address 1: ok -> unknown (not answering)",
        "alarm: address 1: unknown -> low at pH 6.00", "alarm: address 1: low -> ok at pH 7.00",
    };
    std::vector<std::string> got;
    std::size_t at = 0;
    while (at < said.size()) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string l = said.substr(at, end - at);
        const std::size_t word = l.find("alarm:");
        if (word != std::string::npos) got.push_back(l.substr(word));
        at = end + 1;
    }
    EXPECT_EQ(got, changes) << said;
}

// Without a band nothing is added: the record has its fields of old.
TEST(PollOnAFakeLine, NoBandNoAlarmField) {
    FakeLine line;
    Records out;
    const PollRun run = Poll(line, out, 100, 3);
    ASSERT_EQ(run.status, 0) << run.said;
    for (const Record& r : out.got) EXPECT_FALSE(r.alarm);
    EXPECT_EQ(run.said.find("alarm"), std::string::npos) << run.said;
}

}  // namespace
}  // namespace ph::test
