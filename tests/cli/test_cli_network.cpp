// The command-line tool on a network line, against the simulator's
// listeners: RTU frames over TCP and MODBUS TCP, every command that talks
// to the sensor, a poll whose device server is away at the start and
// drops the connection later, and a gateway's word for a silent sensor.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <unistd.h>
#include <thread>

#include "json_lines.h"
#include "misbehaving_server.h"
#include "net_sim.h"

namespace ph::clitest {
namespace {

enum class Scheme { RtuOverTcp, ModbusTcp };

std::string UrlOf(const NetSim& s, Scheme scheme) { return scheme == Scheme::RtuOverTcp ? s.rtuUrl() : s.tcpUrl(); }

class NetworkPort : public ::testing::TestWithParam<Scheme> {
protected:
    CliRun run(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", url_, "--format", "json"});
        return RunCli(args, {}, 3 * e2e::kPatienceMs);
    }
    int value(const CliRun& r) {
        const auto lines = JsonLines(r.out);
        return lines.empty() ? -99999 : lines.back().value("value").toInt();
    }
    void start(std::vector<std::string> extra) {
        ASSERT_TRUE(sim_.start(extra)) << sim_.sim.error();
        url_ = UrlOf(sim_, GetParam());
    }
    NetSim sim_;
    std::string url_;
    TempDir dir_;
};

TEST_P(NetworkPort, EveryCommandThatTalksToTheSensor) {
    start({"--fixed", "--set", "2=1528"});
    const CliRun read = run({"read"});
    ASSERT_EQ(read.status, 0) << read.err;
    const QJsonObject m = JsonLines(read.out).at(0);
    EXPECT_DOUBLE_EQ(m.value("ph").toDouble(), 7.0);
    EXPECT_EQ(m.value("raw_voltage").toInt(), -100);
    EXPECT_EQ(m.value("analysis_voltage").toInt(), 1528);

    EXPECT_EQ(value(run({"get", "coefficient"})), 7632);
    const CliRun set = run({"set", "offset", "-7"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(value(run({"get", "offset"})), -7);

    // The same voltage at both buffers: 1528 / 2.18 and -1528 / 2.9899998
    // (a reversed acidic half, which the verdict refuses without --force).
    const CliRun slope = run({"calibrate", "slope", "--alkaline-ph", "9.18", "--acidic-ph", "4.01", "--yes",
                              "--force", "--record", dir_ / "cal.json"});
    EXPECT_EQ(slope.status, 0) << slope.err;
    EXPECT_EQ(value(run({"get", "coefficient"})), 7009);
    EXPECT_EQ(value(run({"get", "ph0-voltage"})), -5111);
    // 1528 is far outside the offset's tolerance: written, then reported.
    const CliRun offset = run({"calibrate", "offset", "--offset", "3", "--yes", "--record", dir_ / "cal.json"});
    EXPECT_EQ(offset.status, 1) << offset.err;
    EXPECT_NE(offset.err.find("outside"), std::string::npos) << offset.err;
    EXPECT_EQ(value(run({"get", "offset"})), 3);

    const CliRun address = run({"address"});
    ASSERT_EQ(address.status, 0) << address.err;
    EXPECT_EQ(JsonLines(address.out).at(0).value("address").toInt(), 1);
    // Over MODBUS TCP the silent new address comes back as the gateway's
    // exception: still free.
    const CliRun moved = run({"set-address", "5"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    const CliRun there = run({"read", "--address", "5"});
    EXPECT_EQ(there.status, 0) << there.err;
    const CliRun gone = run({"read", "--address", "1", "--retries", "0"});
    EXPECT_EQ(gone.status, 1) << gone.out;
}

// Away at the start, there, dropped, back: the poll waits with the back-off
// of a missing device, keeps its grid, and leaves port-lost records while
// the device server is gone.
TEST_P(NetworkPort, APollWaitsForTheDeviceServerAndReconnects) {
    const int rtu = FreeLoopbackPort();
    const int tcp = FreeLoopbackPort();
    ASSERT_TRUE(rtu > 0 && tcp > 0);
    NetSim where;
    where.rtuPort = rtu;
    where.tcpPort = tcp;
    const std::string log = dir_ / "log.json";
    const pid_t pid = StartCli({"poll", "--interval", "100", "--port", UrlOf(where, GetParam()), "--format", "json",
                                "--output", log, "--timeout", "300"},
                               dir_ / "out", dir_ / "err");
    ASSERT_TRUE(WaitForLines(log, 3, pid)) << ReadFile(dir_ / "err");
    ASSERT_TRUE(sim_.start({"--fixed"}, rtu, tcp)) << sim_.sim.error();
    auto answered = [&] {
        const auto r = JsonLines(ReadFile(log));
        return std::count_if(r.begin(), r.end(), [](const QJsonObject& o) { return !o.contains("error"); });
    };
    auto waitFor = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return answered() >= 5; })) << ReadFile(dir_ / "err");
    sim_.sim.stop();
    const std::size_t before = JsonLines(ReadFile(log)).size();
    ASSERT_TRUE(WaitForLines(log, before + 5, pid));
    const long answeredBefore = answered();
    ASSERT_TRUE(sim_.start({"--fixed"}, rtu, tcp)) << sim_.sim.error();
    ASSERT_TRUE(waitFor([&] { return answered() >= answeredBefore + 5; })) << ReadFile(dir_ / "err");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitCli(pid), 0);

    const auto r = JsonLines(ReadFile(log));
    const QDateTime t0 = QDateTime::fromString(r.at(0).value("time").toString(), Qt::ISODateWithMs);
    int lostAtStart = 0;
    int lostLater = 0;
    bool seenAnswer = false;
    for (std::size_t k = 0; k < r.size(); ++k) {
        EXPECT_EQ(r[k].value("seq").toInt(), static_cast<int>(k) + 1);
        const std::string error = Str(r[k], "error");
        if (error.empty()) seenAnswer = true;
        else EXPECT_TRUE(error == "port-lost" || error == "overrun") << k << " " << error;
        if (error == "port-lost") ++(seenAnswer ? lostLater : lostAtStart);
        // Each tick on the grid started with the poll, reconnects or not.
        const QDateTime t = QDateTime::fromString(r[k].value("time").toString(), Qt::ISODateWithMs);
        const qint64 off = (t0.msecsTo(t) + 1000000) % 100;
        EXPECT_TRUE(off < 50 || off > 95) << k << " is " << off << " ms off the grid";
    }
    EXPECT_GE(lostAtStart, 3);
    EXPECT_GE(lostLater, 1);
    const std::string err = ReadFile(dir_ / "err");
    EXPECT_NE(err.find("cannot be reached"), std::string::npos) << err;
    EXPECT_NE(err.find("was lost"), std::string::npos) << err;
    EXPECT_NE(err.find("is back"), std::string::npos) << err;
}

// --gap is the extra silence slow sensors behind a device server need:
// three requests in a row keep it between them (a lower bound only, which
// a loaded machine cannot break).
TEST_P(NetworkPort, TheGapStillApplies) {
    start({"--fixed", "--address", "1,2,3"});
    const auto t0 = std::chrono::steady_clock::now();
    const CliRun r = run({"read", "--address", "1,2,3", "--gap", "400"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JsonLines(r.out).size(), 3u);
    EXPECT_GE(took.count(), 800);
}

// --verbose shows what crossed the socket, as on a serial line: the RTU
// frames, or the ADUs under their transaction id.
TEST_P(NetworkPort, VerboseShowsWhatCrossesTheSocket) {
    start({"--fixed"});
    const CliRun r = run({"read", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bool rtu = GetParam() == Scheme::RtuOverTcp;
    EXPECT_NE(r.err.find(rtu ? "TX: 01 03 00 00 00 03 05 CB \n" : "TX: 00 01 00 00 00 06 01 03 00 00 00 03 \n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(rtu ? "RX: 01 03 06 02 BC FF 9C 00 0A 01 71\n" : "RX: 00 01 00 00 00 09 01 03 06 02 BC FF 9C 00 0A\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, NetworkPort, ::testing::Values(Scheme::RtuOverTcp, Scheme::ModbusTcp),
                         [](const auto& info) { return info.param == Scheme::RtuOverTcp ? "RtuOverTcp" : "ModbusTcp"; });

// A device server that answers "gateway target device failed to respond"
// for a silent sensor: the error word stays, but it is no answer, so it
// is retried, counts towards not-answering and ends a scan empty-handed.
TEST(GatewayException, IsNoAnswer) {
    NetSim sim;
    ASSERT_TRUE(sim.start()) << sim.sim.error();
    const CliRun poll = RunCli({"poll", "--interval", "100", "--count", "2", "--address", "7", "--retries", "2",
                                "--port", sim.tcpUrl(), "--format", "json"});
    EXPECT_EQ(poll.status, 1) << poll.err;
    for (const QJsonObject& r : JsonLines(poll.out)) {
        EXPECT_EQ(Str(r, "error"), "exception:gateway-target-device-failed-to-respond");
    }
    EXPECT_NE(poll.err.find("sent 6, answered 0, timeouts 6,"), std::string::npos) << poll.err;

    const CliRun scan = RunCli({"scan", "--to", "12", "--port", sim.tcpUrl(), "--format", "json"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(JsonLines(scan.out).size(), 1u) << scan.out;
    EXPECT_EQ(JsonLines(scan.out)[0].value("address").toInt(), 1);

    // The sensor's own exception is still an answer, and not retried.
    NetSim busy;
    ASSERT_TRUE(busy.start({"--fixed", "--busy-every", "1"})) << busy.sim.error();
    const CliRun b = RunCli({"poll", "--interval", "100", "--count", "1", "--port", busy.tcpUrl()});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.err.find("sent 1, answered 1,"), std::string::npos) << b.err;
}

// A device server that answers every request under the id of the next
// one: whether its answer comes at once or only after the wait ran out,
// it never answers the request just sent, so the read fails and the poll
// counts no answer, and each answer passed over is counted as late.
TEST(ModbusTcpReplies, OnlyTheAnswerToTheRequestJustSent) {
    for (const int delayMs : {0, 230}) {
        SCOPED_TRACE("answers after " + std::to_string(delayMs) + " ms");
        MisbehavingServer server(1, std::chrono::milliseconds(delayMs));
        const CliRun read = RunCli({"read", "--port", server.url(), "--timeout", "200", "--format", "json"});
        EXPECT_EQ(read.status, 1) << read.out << read.err;
        EXPECT_EQ(Str(JsonLines(read.out).at(0), "error"), "timeout") << read.out;
        EXPECT_NE(read.err.find("no reply (timeout)"), std::string::npos) << read.err;

        const CliRun poll = RunCli({"poll", "--port", server.url(), "--timeout", "200", "--retries", "1",
                                    "--interval", "600", "--count", "3", "--format", "json"});
        EXPECT_EQ(poll.status, 1) << poll.err;
        for (const QJsonObject& r : JsonLines(poll.out)) EXPECT_EQ(Str(r, "error"), "timeout");
        EXPECT_NE(poll.err.find("sent 6, answered 0, timeouts 6,"), std::string::npos) << poll.err;
        // Five of the six answers come while the poll still runs.
        const auto at = poll.err.find("late replies discarded ");
        ASSERT_NE(at, std::string::npos) << poll.err;
        EXPECT_GE(std::stoi(poll.err.substr(at + 23)), 5) << poll.err;
    }
}

// A device server whose serial side died keeps the connection open and
// answers nothing: after --reconnect-after unanswered queries in a row the
// poll says why and makes the connection again, and the records of those
// queries stay timeouts. A silent sensor beside an answering one is no
// dead path: the answers reset the count.
TEST(NetworkPortSilence, ThePollReconnectsAfterQueriesInARowGotNoAnswer) {
    MisbehavingServer server(0, std::chrono::milliseconds(0), 3);
    const CliRun poll = RunCli({"poll", "--port", server.url(), "--timeout", "100", "--retries", "0", "--interval",
                                "200", "--count", "14", "--format", "json"});
    EXPECT_EQ(poll.status, 0) << poll.err;
    const auto records = JsonLines(poll.out);
    ASSERT_EQ(records.size(), 14u) << poll.out;
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(Str(records[k], "error"), k % 6 < 3 ? "" : "timeout") << k;
    }
    EXPECT_EQ(server.connections(), 3);
    // Said in full the first time; a second within ten seconds is summed
    // up with its cause before the closing line.
    EXPECT_NE(poll.err.find("port " + server.url() +
                            ": 3 data queries in a row got no answer; closing the connection and making it again"),
              std::string::npos)
        << poll.err;
    EXPECT_NE(poll.err.find("1 more reconnects of a connection that answered nothing: 3 data queries in a row got "
                            "no answer\n"),
              std::string::npos)
        << poll.err;
    EXPECT_EQ(poll.err.find("was lost"), std::string::npos) << poll.err;

    NetSim sim;
    ASSERT_TRUE(sim.start()) << sim.sim.error();
    const CliRun mixed = RunCli({"poll", "--port", sim.rtuUrl(), "--address", "1,2", "--timeout", "100", "--retries",
                                 "0", "--interval", "300", "--count", "5", "--format", "json"});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(JsonLines(mixed.out).size(), 10u);
    EXPECT_EQ(mixed.err.find("making it again"), std::string::npos) << mixed.err;
    EXPECT_NE(mixed.err.find("answered 5, timeouts 5,"), std::string::npos) << mixed.err;
}

// A path that dies without a close, made in a network namespace of the
// test's own: netem's total loss on its loopback where the kernel has it,
// else the loopback taken down. No reconnect on silence here
// (--reconnect-after 0): keep-alive's user timeout alone must end the
// dead connection, and the poll then waits for the path as for a lost
// port. PH_TEST_KEEPALIVE_S=1 makes that 4 s instead of 25.
TEST(NetworkPortDeadPath, KeepAliveEndsAConnectionWhosePathDied) {
    if (::geteuid() != 0 || e2e::FindProgram("unshare").empty() || e2e::FindProgram("ip").empty()) {
        GTEST_SKIP() << "needs root, unshare and ip for a network namespace of its own";
    }
    TempDir dir;
    const std::string script = R"(
ip link set lo up || exit 10
"$0" --fixed --listen-tcp 127.0.0.1:1502 > "$2/sim.out" 2>&1 &
sim=$!
for i in $(seq 50); do grep -q listen-tcp "$2/sim.out" && break; sleep 0.1; done
PH_TEST_KEEPALIVE_S=1 "$1" poll --port tcp://127.0.0.1:1502 --interval 500 --timeout 200 --retries 0 \
  --reconnect-after 0 --duration 14 --format json --output "$2/log.json" 2> "$2/err" &
cli=$!
sleep 3
date +%s%3N > "$2/cut"
if tc qdisc add dev lo root netem loss 100% 2>/dev/null; then back="tc qdisc del dev lo root"; else
  ip link set lo down; back="ip link set lo up"; fi
sleep 6
$back
wait $cli
echo "poll: $?"
kill $sim
)";
    const e2e::RunResult r = e2e::RunProgram({e2e::FindProgram("unshare"), "-n", "sh", "-c", script,
                                              PH_SIM_FOR_NETNS, CliBinary(), dir.path()});
    if (r.status == 10) GTEST_SKIP() << "no loopback in a new network namespace: " << r.output;
    ASSERT_NE(r.output.find("poll: 0"), std::string::npos) << r.output << ReadFile(dir / "err");
    const std::string err = ReadFile(dir / "err");
    const long long cut = std::stoll(ReadFile(dir / "cut"));
    const auto records = JsonLines(ReadFile(dir / "log.json"));
    long long firstLost = 0;
    bool answeredAfter = false;
    for (const QJsonObject& o : records) {
        const long long t = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        if (Str(o, "error") == "port-lost" && firstLost == 0) firstLost = t;
        if (firstLost != 0 && Str(o, "error").empty()) answeredAfter = true;
    }
    ASSERT_NE(firstLost, 0) << "the dead connection was never given up\n" << err;
    // The user timeout (4 s) from the first request left unacknowledged,
    // and a tick of slack.
    EXPECT_LT(firstLost - cut, 5500) << err;
    EXPECT_GT(firstLost - cut, 2500) << err;
    EXPECT_TRUE(answeredAfter) << err;
    EXPECT_NE(err.find("was lost"), std::string::npos) << err;
    EXPECT_NE(err.find("is back"), std::string::npos) << err;
}

TEST(NetworkPortErrors, RefusedOrMisnamedOrWithSerialSettings) {
    const std::string closed = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const CliRun refused = RunCli({"read", "--port", closed});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("cannot be reached: connect: Connection refused"), std::string::npos) << refused.err;
    const CliRun unknown = RunCli({"get", "offset", "--port", "tcp://no-such-host.invalid:1502", "--timeout", "2000"});
    EXPECT_EQ(unknown.status, 3);
    // No such name, or no resolver that answers within the timeout.
    EXPECT_NE(unknown.err.find("look"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("no-such-host.invalid"), std::string::npos) << unknown.err;

    TempDir dir;
    const std::string config = dir / "cli.conf";
    ASSERT_EQ(RunCli({"map", "COM5", closed, "--folder", dir.path()}).status, 0);
    {
        FILE* f = std::fopen(config.c_str(), "w");
        std::fputs("rs485=true\n", f);
        std::fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"read", "--port", closed, "--baud", "9600"}, 2, "--baud: not for a network port"},
        {{"read", "--port", closed, "--config", config}, 2, "--rs485: not for a network port"},
        {{"read", "--port", "rtu-over-tcp://127.0.0.1"}, 2, "rtu-over-tcp needs a port"},
        {{"read", "--port", "tcp://::1:502"}, 2, "an IPv6 address goes in brackets"},
        {{"map", "COM6", "tcp://host:99999", "--folder", dir.path()}, 2, "expected a port from 1 to 65535"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2] << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// An IPv6 host goes in brackets; "localhost" is a name, looked up at the
// connect, and may lead to either family.
TEST(NetworkPortHosts, AnIpv6AddressAndAName) {
    e2e::SimProcess v6;
    if (!v6.start({"--fixed", "--listen-tcp", "[::1]:0"})) GTEST_SKIP() << "no IPv6 loopback: " << v6.error();
    const std::string said = v6.nextLine();
    const std::string prefix = "listen-tcp: [::1]:";
    ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
    const std::string port = said.substr(prefix.size());
    const CliRun r = RunCli({"read", "--port", "tcp://[::1]:" + port, "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_DOUBLE_EQ(JsonLines(r.out).at(0).value("ph").toDouble(), 7.0);

    NetSim sim;
    ASSERT_TRUE(sim.start()) << sim.sim.error();
    const CliRun named = RunCli({"get", "coefficient", "--port", "rtu-over-tcp://localhost:" + std::to_string(sim.rtuPort),
                                 "--format", "json"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(JsonLines(named.out).at(0).value("value").toInt(), 7632);
}

// map writes the URL as the link's target text; ports reads it back, and
// a COMn that names one is a network line, with no serial settings.
TEST(NetworkPortLinks, MapPortsAndACommandThroughTheLink) {
    NetSim sim;
    ASSERT_TRUE(sim.start()) << sim.sim.error();
    TempDir dir;
    const CliRun map = RunCli({"map", "COM4", sim.tcpUrl(), "--folder", dir.path(), "--format", "json"});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(Str(JsonLines(map.out).at(0), "target"), sim.tcpUrl());
    char target[256] = {};
    ASSERT_GT(::readlink((dir / "COM4").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.tcpUrl());
    const CliRun bad = RunCli({"map", "COM4", "tcp://", "--folder", dir.path()});
    EXPECT_EQ(bad.status, 2) << bad.err;
    ::readlink((dir / "COM4").c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target), sim.tcpUrl()) << "a refused URL replaced the link";

    const CliRun ports = RunCli({"ports", "--folder", dir.path(), "--format", "json"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    bool listed = false;
    for (const QJsonObject& o : JsonLines(ports.out)) {
        if (Str(o, "name") == "COM4") listed = Str(o, "target") == sim.tcpUrl() && !o.value("fallback").toBool();
    }
    EXPECT_TRUE(listed) << ports.out;
    EXPECT_EQ(ports.err.find("warning"), std::string::npos) << "a URL is no missing device: " << ports.err;

    const CliRun read = RunCli({"read", "--port", dir / "COM4", "--format", "json"});
    EXPECT_EQ(read.status, 0) << read.err;
    const CliRun baud = RunCli({"read", "--port", dir / "COM4", "--baud", "19200"});
    EXPECT_EQ(baud.status, 2) << baud.err;
    EXPECT_NE(baud.err.find("belong to the device server"), std::string::npos) << baud.err;
}

}  // namespace
}  // namespace ph::clitest
