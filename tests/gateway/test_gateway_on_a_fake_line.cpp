// The gateway's turns on the line, on a fake line and a fake clock: client
// requests go out in the poll's slack and in order of arrival, the poll
// keeps its grid, each reply goes to its own client, and the line's faults
// become the gateway exceptions a MODBUS TCP client expects.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/line_turns.h"
#include "poll/master.h"
#include "poll/poll_loop.h"
#include "fake_line.h"

namespace ph::test {
namespace {

using cli::gateway::ClientQueue;
using cli::gateway::ClientReply;
using cli::gateway::ClientRequest;
using cli::gateway::GatewayCounters;
using namespace std::chrono_literals;

// Client requests that arrive at fake times: a wait is cut short by one,
// as the listener thread's wake cuts the poll's sleep short.
class ClientLine : public FakeLine {
public:
    struct Arrival {
        milliseconds at;
        ClientRequest request;
    };
    ClientQueue* queue = nullptr;
    std::vector<Arrival> arrivals;  // in time order
    std::vector<std::pair<milliseconds, RequestFrame>> sent;
    // Stations that never answer in time, and the bytes of a reply each
    // sends after the wait (found by the next drain).
    std::map<int, std::size_t> silent;

    link::WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) override {
        arrive();
        if (next_ < arrivals.size() && start() + arrivals[next_].at <= t && start() + arrivals[next_].at > now()) {
            const link::WaitEnd end = FakeLine::waitUntil(start() + arrivals[next_].at, watchForReturn);
            if (end != link::WaitEnd::Time) return end;
            arrive();
            return link::WaitEnd::Wake;
        }
        return FakeLine::waitUntil(t, watchForReturn);
    }
    link::Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected, milliseconds timeout) override {
        sent.emplace_back(std::chrono::duration_cast<milliseconds>(now() - start()), frame);
        const auto quiet = silent.find(frame[0]);
        if (quiet != silent.end()) {
            replies.push_front({Kind::Timeout});
            late_ += quiet->second;
        }
        link::Exchange ex = FakeLine::exchange(frame, expected, timeout);
        arrive();  // what came in while it was on the wire
        return ex;
    }
    std::size_t drain() override {
        const std::size_t n = FakeLine::drain() + late_;
        late_ = 0;
        return n;
    }

private:
    void arrive() {
        while (next_ < arrivals.size() && start() + arrivals[next_].at <= now()) queue->push(arrivals[next_++].request);
    }
    std::size_t next_ = 0;
    std::size_t late_ = 0;
};

class Records : public cli::RecordSink {
public:
    bool write(const cli::Record& r) override {
        got.push_back(r);
        return true;
    }
    std::string error() const override { return {}; }
    std::vector<cli::Record> got;
};

ClientRequest Read(std::uint64_t client, std::uint8_t station, std::uint16_t transaction, bool mbap = true) {
    RequestFrame f = BuildFrame(Request::DataQuery, DataQueryFields(station));
    ClientRequest r;
    r.client = client;
    r.mbap = mbap;
    r.transaction = transaction;
    r.check = CheckClientFrame(f.data(), f.size(), false);
    return r;
}

ClientRequest AddressChange(std::uint64_t client, std::uint8_t from, std::uint8_t to) {
    FrameFields f;
    f.station = from;
    f.newAddress = to;
    const RequestFrame frame = BuildFrame(Request::AddressChange, f);
    ClientRequest r;
    r.client = client;
    r.mbap = true;
    r.check = CheckClientFrame(frame.data(), frame.size(), true);
    return r;
}

struct Gateway {
    ClientQueue queue;
    GatewayCounters counters;
    std::vector<ClientReply> replies;
    std::unique_ptr<cli::gateway::LineTurns> turns;
    cli::PollPlan options;
    cli::gateway::ServePlan serve;

    // A client's wait of 20 ms holds the line for about 50 ms at 9600 baud
    // with the gap, the frame and the guard.
    explicit Gateway(ClientLine& line, int intervalMs = 100, int serveTimeoutMs = 20, int holdS = 5) {
        options.intervalMs = intervalMs;
        options.timeoutMs = 100;
        options.retries = 2;
        serve.besidePoll = true;
        serve.serveTimeoutMs = serveTimeoutMs;
        serve.serveHoldS = holdS;
        line.queue = &queue;
        turns = std::make_unique<cli::gateway::LineTurns>(line, cli::gateway::TurnSettingsOf(serve, options), queue,
                                                          counters,
                                                          [this](ClientReply r) { replies.push_back(std::move(r)); });
    }
    int poll(ClientLine& line, Records& out, long count) {
        options.count = count;
        cli::SignalPipe pipe;
        testing::internal::CaptureStderr();
        const int status = cli::PollOn(line, options, "run", pipe, out, turns.get());
        said = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string said;
};

long long At(const FakeLine& line, const cli::Record& r) {
    return std::chrono::duration_cast<milliseconds>(r.time - line.wallNow() + (line.now() - line.start())).count();
}

// Five clients' requests between the ticks: each goes out after the tick's
// own exchange, in order of arrival, one at a time, while its whole turn
// (gap, frame, wait and guard) fits before the next tick; the first that
// does not fit waits until after it, and the ones behind it with it. The
// poll's records stay on the grid and none is missing.
TEST(GatewayOnAFakeLine, ClientRequestsRunInTheSlackAndThePollKeepsItsGrid) {
    ClientLine line;
    Gateway g(line);
    line.arrivals = {{5ms, Read(1, 2, 100)}, {5ms, Read(2, 3, 200)}, {5ms, Read(3, 4, 300)},
                     {50ms, Read(4, 5, 400)}, {85ms, Read(5, 6, 500)}};
    Records out;
    ASSERT_EQ(g.poll(line, out, 20), 0) << g.said;

    ASSERT_EQ(out.got.size(), 20u);
    for (std::size_t k = 0; k < out.got.size(); ++k) {
        EXPECT_TRUE(out.got[k].outcome.ok()) << k;
        EXPECT_EQ(At(line, out.got[k]), 100LL * static_cast<long long>(k)) << k;
    }
    // The stations on the wire, in order: the poll's (1) and the clients'.
    std::vector<int> stations;
    std::map<int, milliseconds> sentAt;
    for (const auto& [at, frame] : line.sent) {
        if (at < 200ms) stations.push_back(frame[0]);
        if (frame[0] != 1) sentAt[frame[0]] = at;
    }
    EXPECT_EQ(stations, (std::vector<int>{1, 2, 3, 4, 1, 5, 6}));
    EXPECT_GE(sentAt[2], 10ms);          // after the tick's own exchange
    EXPECT_GE(sentAt[5], 110ms);         // at 52 its turn did not fit before the tick at 100
    for (const auto& [station, at] : sentAt) {
        // Every turn, its whole wait and guard included, ended before a tick.
        const auto turn = std::chrono::duration_cast<milliseconds>(
            g.turns->turnTime(CheckClientFrame(line.sent[0].second.data(), 8, false)));
        EXPECT_LE((at % 100ms) + turn - 4ms, 100ms) << station;
    }
    // Each reply to its own client, with its own transaction, in order.
    ASSERT_EQ(g.replies.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g.replies[i].client, i + 1);
        EXPECT_EQ(g.replies[i].transaction, 100 * (i + 1));
        ASSERT_EQ(g.replies[i].rtu.size(), 11u);
        EXPECT_EQ(g.replies[i].rtu[0], i + 2);
        EXPECT_EQ(g.replies[i].rtu[1], 3);
    }
    EXPECT_EQ(g.counters.served, 5u);
}

// A request whose turn can never fit at the poll's interval is answered
// 0x0B at once, without the line; one that fits the interval but finds no
// slot before any tick (the poll's own sensor slow to reply) is given up
// after a second. Either way the poll keeps every tick.
TEST(GatewayOnAFakeLine, ARequestThatCannotFitIsAnsweredAtOnceAndThePollKeepsItsGrid) {
    struct Case {
        const char* what;
        int intervalMs;
        milliseconds pollTakes;
        milliseconds answeredBy;  // the client's 0x0B, from its arrival
    };
    for (const Case& k : {Case{"never fits the interval", 50, 10ms, 0ms},
                          Case{"no slot before any tick", 100, 60ms, cli::gateway::LineTurns::kLongestWait + 100ms}}) {
        SCOPED_TRACE(k.what);
        ClientLine line;
        line.usual.takes = k.pollTakes;
        Gateway g(line, k.intervalMs);
        line.arrivals = {{10ms, Read(1, 2, 1)}};
        Records out;
        const long ticks = 1500 / k.intervalMs;
        ASSERT_EQ(g.poll(line, out, ticks), 0) << g.said;
        ASSERT_EQ(g.replies.size(), 1u);
        EXPECT_EQ(g.replies[0].rtu, ExceptionFrame(2, 3, kTargetFailedToRespond));
        for (const auto& [at, frame] : line.sent) EXPECT_EQ(frame[0], 1) << at.count();
        EXPECT_EQ(g.counters.noSlot, 1u);
        ASSERT_EQ(out.got.size(), static_cast<std::size_t>(ticks));
        for (std::size_t i = 0; i < out.got.size(); ++i) {
            EXPECT_TRUE(out.got[i].outcome.ok()) << i;
            EXPECT_EQ(At(line, out.got[i]), k.intervalMs * static_cast<long long>(i)) << i;
        }
        EXPECT_NE(g.said.find("overruns 0"), std::string::npos) << g.said;
    }
}

// No reply in time: 0x0B for a MODBUS TCP client, nothing for an RTU one,
// and never retried (the client decides that), whatever --retries says.
// A bad check from the line counts the same. Exceptions from the sensor
// are answers and go back as they came.
TEST(GatewayOnAFakeLine, NoReplyIsGatewayTargetFailedAndNeverRetried) {
    ClientLine line;
    Gateway g(line, 1000, 100);
    line.replies = {{}, {FakeLine::Kind::Timeout}, {FakeLine::Kind::Timeout}, {FakeLine::Kind::Crc},
                    {FakeLine::Kind::Exception}};
    // One station each: one left silent is held afterwards.
    line.arrivals = {{10ms, Read(1, 2, 7)}, {20ms, Read(2, 3, 0, false)}, {30ms, Read(3, 4, 8)},
                     {40ms, Read(4, 5, 9)}};
    Records out;
    ASSERT_EQ(g.poll(line, out, 2), 0) << g.said;
    ASSERT_EQ(g.replies.size(), 4u);
    EXPECT_EQ(g.replies[0].rtu, ExceptionFrame(2, 3, kTargetFailedToRespond));
    EXPECT_TRUE(g.replies[1].rtu.empty());
    EXPECT_EQ(g.replies[2].rtu, ExceptionFrame(4, 3, kTargetFailedToRespond));
    EXPECT_EQ(g.replies[3].rtu, ExceptionFrame(5, 3, 6));
    EXPECT_EQ(line.sent.size(), 6u);  // the poll's two and one per request
    EXPECT_EQ(g.counters.timedOut, 3u);
    EXPECT_EQ(g.counters.served, 1u);
}

// While the port is lost a MODBUS TCP client gets 0x0A at once and nothing
// goes on the line; the poll's records say port-lost meanwhile.
TEST(GatewayOnAFakeLine, APortLostIsPathUnavailable) {
    ClientLine line;
    Gateway g(line, 100);
    line.awayBetween(150ms, 450ms);
    line.arrivals = {{250ms, Read(1, 2, 1)}, {260ms, Read(2, 2, 0, false)}, {520ms, Read(3, 2, 3)}};
    Records out;
    ASSERT_EQ(g.poll(line, out, 7), 0) << g.said;
    ASSERT_EQ(g.replies.size(), 3u);
    EXPECT_EQ(g.replies[0].rtu, ExceptionFrame(2, 3, kPathUnavailable));
    EXPECT_TRUE(g.replies[1].rtu.empty());
    EXPECT_EQ(g.replies[2].rtu.size(), 11u);  // back, and answered
    for (const auto& [at, frame] : line.sent) {
        EXPECT_FALSE(frame[0] == 2 && at < 500ms) << at.count();
    }
    EXPECT_EQ(g.counters.lost, 2u);
    EXPECT_EQ(cli::OutcomeWord(out.got[3].outcome), "port-lost");
}

// An address change goes out only after the new address stayed silent, as
// set-address does; one that answers is refused with 0x03 and nothing is
// changed.
TEST(GatewayOnAFakeLine, AnAddressChangeFirstAsksTheNewAddress) {
    for (const bool inUse : {false, true}) {
        SCOPED_TRACE(inUse ? "in use" : "free");
        ClientLine line;
        Gateway g(line, 1000, 100);
        line.replies = {{}, {inUse ? FakeLine::Kind::Answer : FakeLine::Kind::Timeout}, {}};
        line.arrivals = {{10ms, AddressChange(1, 1, 5)}};
        Records out;
        ASSERT_EQ(g.poll(line, out, 2), 0) << g.said;
        ASSERT_EQ(line.sent.size(), inUse ? 3u : 4u);
        EXPECT_EQ(line.sent[1].second[0], 5);  // the probe
        EXPECT_EQ(line.sent[1].second[1], 3);
        ASSERT_EQ(g.replies.size(), 1u);
        if (inUse) {
            EXPECT_EQ(g.replies[0].rtu, ExceptionFrame(1, 6, kIllegalDataValue));
        } else {
            const RequestFrame& change = line.sent[2].second;
            EXPECT_EQ(change[1], 6);
            EXPECT_EQ(g.replies[0].rtu, ByteVector(change.begin(), change.end()));  // its echo
        }
    }
}

// One client asking an absent station in a loop, with and without the
// hold, and eight such clients: the poll keeps every tick (no overrun, every
// record its own reply on the grid), every client is answered 0x0B, and
// with the hold the line hears the absent station once per hold, not once
// per request.
TEST(GatewayOnAFakeLine, ClientsAskingAnAbsentStationCostThePollNoTick) {
    struct Case {
        const char* what;
        int clients;
        int holdS;
    };
    for (const Case& k : {Case{"one client, no hold", 1, 0}, Case{"one client", 1, 5}, Case{"8 clients", 8, 5}}) {
        SCOPED_TRACE(k.what);
        ClientLine line;
        line.silent[9] = 0;
        Gateway g(line, 100, 20, k.holdS);
        // Each client asks again 5 ms after it was answered; in fake time
        // that is a request every few ms, for 12 s.
        for (int t = 5; t < 12000; t += 5) {
            for (int c = 0; c < k.clients; ++c) {
                line.arrivals.push_back({milliseconds(t), Read(static_cast<std::uint64_t>(c + 1), 9, 1)});
            }
        }
        Records out;
        ASSERT_EQ(g.poll(line, out, 120), 0) << g.said;
        ASSERT_EQ(out.got.size(), 120u);
        for (std::size_t i = 0; i < out.got.size(); ++i) {
            EXPECT_TRUE(out.got[i].outcome.ok()) << i;
            EXPECT_EQ(At(line, out.got[i]), 100LL * static_cast<long long>(i)) << i;
        }
        EXPECT_NE(g.said.find("late replies discarded 0 (0 bytes), overruns 0"), std::string::npos) << g.said;
        ASSERT_FALSE(g.replies.empty());
        for (const ClientReply& r : g.replies) ASSERT_EQ(r.rtu, ExceptionFrame(9, 3, kTargetFailedToRespond));
        std::size_t onTheLine = 0;
        for (const auto& [at, frame] : line.sent) onTheLine += frame[0] == 9 ? 1 : 0;
        if (k.holdS == 0) {
            EXPECT_GE(onTheLine, 100u);  // one a tick
            EXPECT_EQ(g.counters.held, 0u);
        } else {
            EXPECT_EQ(onTheLine, 3u);  // at 0 s, 5 s and 10 s
            EXPECT_GT(g.counters.held, 1000u);
        }
    }
}

// A network line where station 1 answers and every other station is
// silent: the gateway's clients asking a silent one time out on the line,
// but only the poll's own queries count towards --reconnect-after, so the
// connection is made again only when the poll's own sensor stops
// answering.
class SilentOthersLine : public ClientLine {
public:
    bool isNetwork() const override { return true; }
    link::Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected, milliseconds timeout) override {
        if (frame[0] != 1 || now() >= start() + pollSilentFrom) replies.push_front({FakeLine::Kind::Timeout});
        return ClientLine::exchange(frame, expected, timeout);
    }
    milliseconds pollSilentFrom{1000000};
};

TEST(GatewayOnAFakeLine, ClientTimeoutsNeverReconnectTheLine) {
    for (const bool pollSilent : {false, true}) {
        SCOPED_TRACE(pollSilent ? "the poll's sensor silent too" : "only the clients' station silent");
        SilentOthersLine line;
        Gateway g(line, 1000, 50);
        g.options.retries = 0;
        if (pollSilent) line.pollSilentFrom = 3500ms;
        // Four client timeouts in a row between each two ticks.
        for (int k = 0; k < 9; ++k) {
            for (int c = 0; c < 4; ++c) {
                line.arrivals.push_back({milliseconds(100 + 1000 * k + 150 * c), Read(1, 2, static_cast<std::uint16_t>(k))});
            }
        }
        Records out;
        g.poll(line, out, 9);
        ASSERT_EQ(out.got.size(), 9u);
        const std::size_t opens = line.opens.size();
        if (!pollSilent) {
            EXPECT_EQ(g.said.find("making it again"), std::string::npos) << g.said;
            EXPECT_EQ(opens, 1u);
            for (const auto& r : out.got) EXPECT_TRUE(r.outcome.ok());
            // All but those after the last tick, when the poll has ended.
            EXPECT_EQ(g.replies.size(), 32u);
        } else {
            // Ticks 4, 5 and 6 unanswered: made again once (7 and 8 are
            // only two more), and the records stay timeouts.
            EXPECT_NE(g.said.find("port fake: 3 data queries in a row got no answer; closing the connection and "
                                  "making it again"),
                      std::string::npos)
                << g.said;
            EXPECT_EQ(opens, 2u);
            EXPECT_EQ(cli::OutcomeWord(out.got[4].outcome), "timeout");
        }
    }
}

// A station held after it left a client unanswered is answered 0x0B without
// the line until the hold is over; the poll's own station, which answers
// the poll, is never held, though a client's request to it went unanswered.
TEST(GatewayOnAFakeLine, ASilentStationIsHeldButNeverOneThePollHears) {
    ClientLine line;
    line.silent[2] = 0;
    Gateway g(line, 1000, 20, 5);
    // The client's request to station 1 goes unanswered once.
    line.replies = {{}, {FakeLine::Kind::Timeout}};
    line.arrivals = {{10ms, Read(1, 1, 1)}, {100ms, Read(1, 1, 2)},   // the poll's station
                     {200ms, Read(2, 2, 3)}, {300ms, Read(2, 2, 4)},  // held from 200 on
                     {4900ms, Read(2, 2, 5)}, {5300ms, Read(2, 2, 6)}};
    Records out;
    ASSERT_EQ(g.poll(line, out, 7), 0) << g.said;
    ASSERT_EQ(g.replies.size(), 6u);
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(g.replies[i].rtu, ExceptionFrame(i < 2 ? 1 : 2, 3, 0x0B)) << i;
    EXPECT_EQ(g.replies[1].rtu.size(), 11u);  // station 1 asked again on the line, and answered
    std::vector<long long> station2;
    for (const auto& [at, frame] : line.sent) {
        if (frame[0] == 2) station2.push_back(at.count());
    }
    ASSERT_EQ(station2.size(), 2u);  // at 200 ms, and after the hold
    EXPECT_GE(station2[1], 5200);
    EXPECT_EQ(g.counters.held, 2u);
}

// A reply that comes after the client's wait is read in the guard, counted
// as the gateway's late reply and never reaches the poll: its next record
// is its own reply, and the poll counts no late reply of its own.
TEST(GatewayOnAFakeLine, ALateReplyIsTheGatewaysAndNeverThePolls) {
    ClientLine line;
    line.silent[2] = 11;  // answers, but after the wait
    Gateway g(line, 100, 20, 0);
    line.arrivals = {{10ms, Read(1, 2, 1)}, {150ms, Read(1, 2, 2)}};
    Records out;
    ASSERT_EQ(g.poll(line, out, 4), 0) << g.said;
    ASSERT_EQ(g.replies.size(), 2u);
    for (const ClientReply& r : g.replies) EXPECT_EQ(r.rtu, ExceptionFrame(2, 3, kTargetFailedToRespond));
    EXPECT_EQ(g.counters.lateReplies, 2u);
    EXPECT_EQ(g.counters.lateBytes, 22u);
    EXPECT_EQ(g.counters.timedOut, 2u);
    ASSERT_EQ(out.got.size(), 4u);
    for (const auto& r : out.got) EXPECT_TRUE(r.outcome.ok());
    EXPECT_NE(g.said.find("late replies discarded 0 (0 bytes), overruns 0"), std::string::npos) << g.said;
    const std::string summary = cli::gateway::GatewaySummary(g.counters);
    EXPECT_NE(summary.find("late replies discarded 2 (22 bytes)"), std::string::npos) << summary;
}

// A client that left has its queued requests taken out: none of them goes
// on the line, and the ones behind them are served at once.
TEST(GatewayOnAFakeLine, AClientThatLeftHasItsQueuedRequestsRemoved) {
    ClientLine line;
    Gateway g(line, 100);
    ClientQueue& q = g.queue;
    q.push(Read(1, 2, 1));
    q.push(Read(2, 3, 1));
    q.push(Read(1, 4, 2));
    q.push(Read(3, 5, 1));
    EXPECT_EQ(q.removeClient(1), 2u);
    EXPECT_EQ(q.removeClient(1), 0u);
    Records out;
    ASSERT_EQ(g.poll(line, out, 2), 0) << g.said;
    std::vector<int> stations;
    for (const auto& [at, frame] : line.sent) stations.push_back(frame[0]);
    EXPECT_EQ(stations, (std::vector<int>{1, 3, 5, 1}));
}

}  // namespace
}  // namespace ph::test
