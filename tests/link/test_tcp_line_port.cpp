// The network backend and the port that picks a backend per open, against
// device servers on the loopback interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "link/port/com_port.h"
#include "link/port/tcp_line_port.h"
#include "support/pty_pair.h"
#include "support/tcp_sensor_server.h"

namespace ph::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kQuery = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
const Bytes kReply = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};

// Waits until the pty's master has read exactly these bytes.
bool PtyReceives(const PtyPair& pty, const Bytes& want) {
    Bytes got;
    return WaitFor([&] {
        const Bytes more = pty.readAvailable();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= want.size();
    }, 5000) && got == want;
}

QByteArray Raw(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())); }

class NetworkLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port.setOnComm([this] { events.push_back(port.CommEvent()); });
        port.setInputLen(0);
    }
    bool link(int n, const std::string& target) {
        const std::string path = folder() + "/COM" + std::to_string(n);
        ::unlink(path.c_str());
        return ::symlink(target.c_str(), path.c_str()) == 0;
    }
    std::string folder() const { return dir.path().toStdString(); }
    // Opens COM2 on the URL and waits for the connect.
    void connectTo(const std::string& url) {
        ASSERT_TRUE(link(2, url));
        ASSERT_TRUE(port.setCommPort(2));
        ASSERT_TRUE(port.setPortOpen(true));
        EXPECT_FALSE(port.PortOpen()) << "open only once connected";
        EXPECT_TRUE(port.connecting());
        ASSERT_TRUE(WaitFor([&] { return port.PortOpen(); }, TcpLinePort::kConnectLimitMs)) << url;
        EXPECT_FALSE(port.connecting());
    }
    int countOf(int code) const { return static_cast<int>(std::count(events.begin(), events.end(), code)); }

    QTemporaryDir dir;
    TcpLinePort port{dir.path().toStdString()};
    std::vector<int> events;
};

TEST_F(NetworkLine, OnlyALinkToAWellFormedUrlStartsAConnect) {
    struct Row {
        const char* what;
        const char* target;  // COM2 links to this, or there is no COM2
        const char* fault;   // what stderr is told
    };
    const Row rows[] = {
        {"malformed", "tcp://", "cannot be used: 'tcp://': no host"},
        {"another scheme", "udp://10.0.0.7:502", "cannot be used: 'udp://10.0.0.7:502': expected"},
        {"a device", "/dev/null", "names no network line"},
        {"no COMn", nullptr, "names no network line"},
    };
    for (const Row& r : rows) {
        ::unlink(dir.filePath("COM2").toStdString().c_str());
        if (r.target) {
            ASSERT_TRUE(link(2, r.target)) << r.what;
        }
        ASSERT_TRUE(port.setCommPort(2));
        EXPECT_FALSE(port.setPortOpen(true)) << r.what;
        EXPECT_FALSE(port.connecting()) << r.what;
        EXPECT_NE(port.openFault().find(r.fault), std::string::npos) << r.what << ": " << port.openFault();
    }
    // A file that holds a URL is no link to one.
    QFile file(dir.filePath("COM7"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("tcp://127.0.0.1:502");
    file.close();
    ASSERT_TRUE(port.setCommPort(7));
    EXPECT_FALSE(port.setPortOpen(true));
    EXPECT_TRUE(events.empty());
}

TEST_F(NetworkLine, RtuOverTcpCarriesTheFramesAsTheyAre) {
    for (const bool ipv6 : {false, true}) {
        TcpSensorServer server(LineScheme::RtuOverTcp, ipv6);
        if (ipv6 && !server.listening()) GTEST_SKIP() << "no IPv6 loopback address to listen on";
        ASSERT_TRUE(server.listening());
        events.clear();
        port.setPortOpen(false);
        connectTo(server.url());  // rtu-over-tcp://[::1]:PORT the second time
        port.setRThreshold(static_cast<int>(kReply.size()));
        ASSERT_TRUE(port.setOutput(kQuery));
        ASSERT_TRUE(WaitFor([&] { return countOf(comEvReceive) > 0; }, 5000)) << server.url();
        EXPECT_EQ(port.Input(), kReply);
        EXPECT_EQ(server.received, Raw(kQuery));
        EXPECT_EQ(events, std::vector<int>{comEvReceive});
    }
}

TEST_F(NetworkLine, ModbusTcpSendsAdusAndHandsTheRepliesBackInRtuForm) {
    TcpSensorServer server(LineScheme::ModbusTcp);
    ASSERT_TRUE(server.listening());
    server.lateReplyFirst = true;
    connectTo(server.url());
    port.setRThreshold(static_cast<int>(kReply.size()));
    for (int i = 1; i <= 2; ++i) {
        events.clear();
        ASSERT_TRUE(port.setOutput(kQuery));
        ASSERT_TRUE(WaitFor([&] { return countOf(comEvReceive) > 0; }, 5000)) << i;
        // The reply under the last id only, with its check; the one under
        // the id before, sent first, was late and is not there.
        EXPECT_EQ(port.Input(), kReply) << i;
    }
    const QByteArray adus = Raw({0, 1, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x03,  //
                                 0, 2, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
    EXPECT_EQ(server.received, adus);

    // A header no MODBUS TCP peer sends leaves nothing to follow: the
    // line is lost.
    events.clear();
    server.send(Raw({0, 9, 0, 7, 0, 6, 1, 3, 0, 0, 0, 3}));
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<int>{comEventDeviceLost});
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(NetworkLine, ADroppedConnectionIsALostDeviceAndTheNextOpenConnectsAgain) {
    TcpSensorServer server(LineScheme::RtuOverTcp);
    connectTo(server.url());
    ASSERT_TRUE(WaitFor([&] { return server.connected(); }, 5000));
    server.dropConnection();
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 5000));
    WaitFor([] { return false; }, 100);  // a second event would have come by now
    EXPECT_EQ(events, std::vector<int>{comEventDeviceLost});
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(port.Input());
    EXPECT_FALSE(port.setOutput(kQuery));

    connectTo(server.url());
    EXPECT_EQ(server.connections, 2);
    port.setRThreshold(static_cast<int>(kReply.size()));
    ASSERT_TRUE(port.setOutput(kQuery));
    ASSERT_TRUE(WaitFor([&] { return countOf(comEvReceive) > 0; }, 5000));
    EXPECT_EQ(port.Input(), kReply);
}

// The window's network line has keep-alive with short times, so a path
// that died without a close ends as a lost device instead of a sensor that
// stays silent for hours: the system's own view of the socket shows its
// keep-alive timer at 10 s at most.
TEST_F(NetworkLine, KeepAliveWithShortTimesIsOn) {
    if (::access("/usr/bin/ss", X_OK) != 0 && ::access("/bin/ss", X_OK) != 0) GTEST_SKIP() << "no ss to look with";
    TcpSensorServer server(LineScheme::RtuOverTcp);
    connectTo(server.url());
    const std::string command =
        "ss -tnoH state established '( dport = :" + std::to_string(server.port()) + " )' 2>&1";
    std::string said;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) said += buf;
        ::pclose(p);
    }
    const auto at = said.find("timer:(keepalive,");
    ASSERT_NE(at, std::string::npos) << said;
    const double seconds = std::stod(said.substr(at + std::string("timer:(keepalive,").size()));
    EXPECT_LE(seconds, 10.0) << said;
    EXPECT_GT(seconds, 0.0) << said;
}

TEST_F(NetworkLine, ARefusedConnectLeavesThePortClosedWithoutAnEvent) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    ASSERT_TRUE(link(2, "rtu-over-tcp://127.0.0.1:" + std::to_string(refusing.port())));
    ASSERT_TRUE(port.setCommPort(2));
    port.setPortOpen(true);
    ASSERT_TRUE(WaitFor([&] { return !port.connecting(); }, TcpLinePort::kConnectLimitMs + 2000));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(events.empty());
    EXPECT_NE(port.openFault().find("could not connect: Connection refused"), std::string::npos) << port.openFault();
}

TEST_F(NetworkLine, AConnectNobodyAnswersGivesUpInTimeAndNeverHoldsTheLoop) {
    BlackHole hole;
    if (!hole.ok()) GTEST_SKIP() << "the system did not drop connects to a full accept queue";
    ASSERT_TRUE(link(2, "tcp://127.0.0.1:" + std::to_string(hole.port())));
    ASSERT_TRUE(port.setCommPort(2));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(port.setPortOpen(true));
    EXPECT_LT(clock.elapsed(), 500) << "opening waited for the connect";
    ASSERT_TRUE(WaitFor([&] { return !port.connecting(); }, TcpLinePort::kConnectLimitMs + 3000));
    EXPECT_GE(clock.elapsed(), TcpLinePort::kConnectLimitMs - 100) << "it never hung: the test hole leaks";
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(events.empty());
    // The loop turned all along (a tick every 20 ms; a loaded machine
    // skips some, a blocked loop all).
    EXPECT_GT(ticks, 30);
    EXPECT_NE(port.openFault().find("could not connect: no answer within 3 s"), std::string::npos) << port.openFault();

    // A port switch while it connects lets go of the old line at once.
    ASSERT_TRUE(port.setPortOpen(true));
    ASSERT_TRUE(port.connecting());
    ASSERT_TRUE(port.setCommPort(3));
    EXPECT_FALSE(port.connecting());
}

TEST_F(NetworkLine, AFloodNobodyReadsIsHeldAtTheLimit) {
    TcpSensorServer server(LineScheme::RtuOverTcp);
    connectTo(server.url());
    ASSERT_TRUE(WaitFor([&] { return server.connected(); }, 5000));
    port.setRThreshold(0);
    // Half as much again as the port keeps: the rest waits in the socket.
    const qint64 total = TcpLinePort::kReadBufferLimit * 3 / 2;
    server.send(QByteArray(static_cast<qsizetype>(total), '\x55'));
    // Time for all of it to cross the loopback, were it taken.
    WaitFor([] { return false; }, 1000);
    EXPECT_TRUE(events.empty()) << "no receive event while RThreshold is 0";
    const auto first = port.Input();
    ASSERT_TRUE(first);
    EXPECT_LE(static_cast<qint64>(first->size()), TcpLinePort::kReadBufferLimit);
    EXPECT_GE(static_cast<qint64>(first->size()), TcpLinePort::kReadBufferLimit / 2) << "the flood never came";
    // What waited in the socket comes once there is room, though no more
    // bytes arrive to announce it; nothing is lost on the way.
    port.setRThreshold(1);
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events.front(), comEvReceive);
    const auto rest = port.Input();
    ASSERT_TRUE(rest);
    EXPECT_EQ(static_cast<qint64>(first->size() + rest->size()), total);
}

// The window's port picks its backend by what COMn names at each open.
TEST(ComPortBackends, EachOpenGoesWhereCOMnPointsThen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TcpSensorServer server(LineScheme::RtuOverTcp);
    ASSERT_TRUE(server.listening());
    const std::string com2 = dir.filePath("COM2").toStdString();
    ASSERT_EQ(::symlink(server.url().c_str(), com2.c_str()), 0);
    ASSERT_TRUE(pty.linkAs(dir.path().toStdString(), 1));

    ComPort port(dir.path().toStdString());
    std::vector<int> events;
    port.setOnComm([&] { events.push_back(port.CommEvent()); });
    port.setRThreshold(static_cast<int>(kReply.size()));
    // A refused value leaves the one before: the receive events below
    // still come at the reply's length, on either backend.
    EXPECT_FALSE(port.setRThreshold(-1));
    EXPECT_FALSE(port.setInputMode(2));

    ASSERT_TRUE(port.setCommPort(1));
    ASSERT_TRUE(port.setPortOpen(true));
    EXPECT_EQ(port.devicePath(), dir.filePath("COM1").toStdString());
    ASSERT_TRUE(port.setOutput(kQuery));
    ASSERT_TRUE(PtyReceives(pty, kQuery));
    EXPECT_TRUE(server.received.isEmpty());

    ASSERT_TRUE(port.setPortOpen(false));
    ASSERT_TRUE(port.setCommPort(2));
    EXPECT_EQ(port.devicePath(), server.url());
    ASSERT_TRUE(port.setPortOpen(true));
    ASSERT_TRUE(WaitFor([&] { return port.PortOpen(); }, TcpLinePort::kConnectLimitMs));
    EXPECT_FALSE(port.setCommPort(1)) << "only while closed";
    ASSERT_TRUE(port.setOutput(kQuery));
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<int>{comEvReceive});
    EXPECT_EQ(port.Input(), kReply);
    EXPECT_EQ(server.received, Raw(kQuery));

    // COM2 pointed at the pty now: the next open is a tty's.
    ASSERT_TRUE(port.setPortOpen(false));
    ASSERT_EQ(::unlink(com2.c_str()), 0);
    ASSERT_TRUE(pty.linkAs(dir.path().toStdString(), 2));
    ASSERT_TRUE(port.setPortOpen(true));
    EXPECT_TRUE(port.PortOpen()) << "a tty opens at once";
    ASSERT_TRUE(port.setOutput(kQuery));
    ASSERT_TRUE(PtyReceives(pty, kQuery));
    EXPECT_EQ(server.received, Raw(kQuery)) << "nothing more went to the network";
}

}  // namespace
}  // namespace ph::test
