// The history of poll --http: bounded by time and by count, the
// not-answering rule, and the spans the routes stream.
#include <gtest/gtest.h>

#include "outputs/http/history_store.h"
#include "outputs/http/http_views.h"

namespace ph::http {
namespace {

using namespace std::chrono_literals;

using cli::Outcome;
using K = Outcome::Kind;

Record At(int address, unsigned long long seq, WallClock::time_point t, Outcome outcome = {}) {
    Record r;
    r.time = t;
    r.address = address;
    r.run = "r";
    r.seq = seq;
    r.outcome = outcome;
    if (outcome.ok()) r.values = Measurement::Of({700 + static_cast<int>(seq % 10), -100, 10});
    return r;
}

const WallClock::time_point kStart = WallClock::time_point(1800000000000ms);

TEST(HistoryStore, KeepsTheSpanAndNoMoreWhateverTheClockDoes) {
    HistoryStore store({1}, "r", {60, 100, 3});
    for (unsigned long long i = 1; i <= 3000; ++i) store.add(At(1, i, kStart + i * 100ms));
    EXPECT_EQ(store.kept(1), 601u);  // 60 s at 100 ms, both ends in
    // A wall clock stuck (or set back) must not let it grow past its count.
    for (unsigned long long i = 3001; i <= 6000; ++i) store.add(At(1, i, kStart));
    EXPECT_LE(store.kept(1), store.capacity());
    EXPECT_EQ(store.capacity(), 616u);
}

TEST(HistoryStore, StreamsSpansAndThinsEvenly) {
    HistoryStore store({1, 2}, "r", {3600, 100, 3});
    for (unsigned long long i = 1; i <= 100; ++i) store.add(At(1, i, kStart + i * 100ms, i % 10 ? Outcome{} : Outcome::Of(K::Crc)));
    const auto since = store.span(1, kStart + 5000ms, 0, 3);
    ASSERT_EQ(since.size(), 3u);
    EXPECT_EQ(since[0].seq, 50u);
    EXPECT_EQ(store.span(1, kStart + 5000ms, 98, 10).size(), 2u);  // going on from the last seq sent
    EXPECT_EQ(since[0].outcome, Outcome::Of(K::Crc));
    EXPECT_EQ(RecordObject(store.span(1, {}, 0, 1)[0]),
              R"({"time": ")" + cli::IsoTime(kStart + 100ms) + R"(", "address": 1, "run": "r", "seq": 1, "ph": 7.01, "raw_voltage": -100, "analysis_voltage": 10})");
    const auto thin = store.thinned(1, {}, 7);
    ASSERT_EQ(thin.size(), 7u);
    EXPECT_EQ(thin.back().seq, 100u);
    EXPECT_EQ(thin[5].seq, 85u);
    EXPECT_TRUE(store.thinned(2, {}, 7).empty());
    EXPECT_TRUE(store.span(9, {}, 0, 5).empty());
}

// since is inclusive, and finds every record at or after it even once the
// machine's clock was set back and the times are out of order.
TEST(HistoryStore, SinceIsInclusiveAndSkipsNothing) {
    HistoryStore store({1}, "r", {3600, 100, 3});
    const long long ms[] = {0, 100, 200, 300, 250, 260, 400, 500};
    for (std::size_t i = 0; i < std::size(ms); ++i) {
        store.add(At(1, i + 1, kStart + std::chrono::milliseconds(ms[i])));
    }
    struct Case {
        long long since;
        unsigned long long firstSeq;
    };
    // The first record at or after since, the rest from there.
    for (const Case c : {Case{0, 1}, Case{100, 2}, Case{101, 3}, Case{250, 4}, Case{301, 7}, Case{500, 8}}) {
        const auto got = store.span(1, kStart + std::chrono::milliseconds(c.since), 0, 100);
        ASSERT_FALSE(got.empty()) << c.since;
        EXPECT_EQ(got.front().seq, c.firstSeq) << c.since;
        EXPECT_EQ(got.back().seq, 8u) << c.since;
        for (std::size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k].seq, got[k - 1].seq + 1) << c.since;
    }
}

TEST(HistoryStore, StatesFollowTheNotAnsweringRule) {
    HistoryStore store({1}, "r", {3600, 100, 3});
    auto state = [&] { return store.views()[0].state; };
    EXPECT_EQ(state(), "waiting");
    store.add(At(1, 1, kStart, Outcome::Of(K::Overrun)));
    EXPECT_EQ(state(), "waiting");
    EXPECT_FALSE(store.views()[0].up);
    const struct {
        Outcome outcome;
        const char* state;
        bool up;
    } steps[] = {
        {{}, "ok", true},
        {Outcome::Of(K::Timeout), "timeout", true},
        {Outcome::Of(K::Overrun), "timeout", true},
        {Outcome::Of(K::Crc), "crc", true},
        {Outcome::Of(K::PortLost), "not-answering", false},
        {Outcome::Of(K::Overrun), "not-answering", false},
        {Outcome::ExceptionReply(6), "exception:server-device-busy", true},
        {{}, "ok", true},
    };
    unsigned long long seq = 2;
    for (const auto& s : steps) {
        store.add(At(1, seq++, kStart, s.outcome));
        EXPECT_EQ(state(), s.state) << s.state;
        EXPECT_EQ(store.views()[0].up, s.up) << s.state;
    }
    const AddressView v = store.views()[0];
    EXPECT_EQ(v.records, 9u);
    EXPECT_EQ(v.results.at("ok"), 2u);
    EXPECT_EQ(v.results.at("overrun"), 3u);
    ASSERT_TRUE(v.lastGood);
    EXPECT_EQ(v.lastGood->seq, 9u);
}

}  // namespace
}  // namespace ph::http
