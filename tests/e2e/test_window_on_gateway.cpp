// The window on a COMn mapped to a device server: first the simulator's
// own network listeners, then the command-line tool's gateway in front of
// the simulator's line. The real backends and programs throughout. That a
// connect nobody answers never holds the window's loop is shown in the
// network line tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "cli_run.h"
#include "link/port/com_port.h"
#include "link/port/tcp_line_port.h"
#include "sim_process.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::e2e {
namespace {

const char* const kClosedPort = "打开串口出错，请确定串口是否已被占用";

// The port of an announced listener such as "listen-tcp: 127.0.0.1:40123";
// 0 when the line is something else.
int PortOf(const std::string& line, const std::string& kind) {
    const std::string prefix = kind + ": 127.0.0.1:";
    return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
}

// The window on links in its own settings folder, and the simulator.
class WindowOnLinks : public ::testing::Test {
protected:
    void TearDown() override {
        w.reset();
        port.reset();
        if (sim.running()) {
            EXPECT_EQ(sim.stop(), 0);
        }
    }
    void link(int n, const std::string& url) {
        const std::string path = dir.filePath("COM" + QString::number(n)).toStdString();
        ASSERT_EQ(::symlink(url.c_str(), path.c_str()), 0);
    }
    void load(const QByteArray& commSet) {
        QFile set(dir.filePath("comm.set"));
        ASSERT_TRUE(set.open(QIODevice::WriteOnly));
        set.write(commSet);
        set.close();
        port = std::make_unique<ComPort>(dir.path().toStdString());
        w = std::make_unique<frmMain>(*port, sink, dir.path());
        w->setNumberFormat(NumberFormat{"."});
        w->Load();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    // The operator's click on the real button.
    static void click(QPushButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool connected() { return test::WaitFor([&] { return port->PortOpen(); }, TcpLinePort::kConnectLimitMs); }
    ::testing::AssertionResult showsSoon(const QLineEdit* box, const QString& text) {
        if (test::WaitFor([&] { return box->text() == text; }, kPatienceMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << box->objectName().toStdString() << " reads '"
                                             << box->text().toStdString() << "'; txtState '"
                                             << w->txtState->toPlainText().toStdString() << "'";
    }
    // 单次 fills the value boxes with the simulator's fixed values.
    void queryOnce() {
        w->txtValue(0)->clear();
        w->txtValue(1)->clear();
        click(w->comDoOnce);
        ASSERT_TRUE(showsSoon(w->txtValue(0), "7.00"));
        EXPECT_EQ(w->txtValue(1)->text(), "-100");
        EXPECT_EQ(w->txtState->toPlainText(), " 01 03 06 02 BC FF 9C 00 0A 01 71");
    }
    // 单次, the calibration write and its read-back on the port in force.
    void queryWriteAndReadBack(const char* value, const QString& echo) {
        queryOnce();
        if (HasFatalFailure()) return;
        w->txtsetValue(0)->setText(value);
        click(w->cmdSet(0));
        // The echo first: a read sent before it came would share its block.
        ASSERT_TRUE(test::WaitFor([&] { return w->txtState->toPlainText() == echo; }, kPatienceMs))
            << "txtState '" << w->txtState->toPlainText().toStdString() << "'";
        w->txtsetValue(0)->setText("0");
        click(w->cmdREADS);
        ASSERT_TRUE(showsSoon(w->txtsetValue(0), value));
        EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
    }
    // The same on COM2, then, after a port switch, on COM3: both lines
    // reach one sensor, which sees the RTU frames either way.
    void queryWriteAndReadBackOnCom2ThenCom3() {
        load("2,9600\r\n");
        ASSERT_TRUE(connected()) << port->openFault();
        queryWriteAndReadBack("1234", " 01 06 0A 04 04 D2 49 4E");
        if (HasFatalFailure()) return;
        w->Combo1->setCurrentIndex(2);
        w->on_Combo1_Click();
        ASSERT_TRUE(connected()) << port->openFault();
        queryWriteAndReadBack("4321", " 01 06 0A 04 10 E1 06 5B");
        EXPECT_EQ(ReadLines(logPath()),
                  (std::vector<std::string>{"01 03 00 00 00 03 05 CB", "01 06 0A 04 04 D2 49 4E",
                                            "01 03 00 04 00 01 C5 CB", "01 03 00 00 00 03 05 CB",
                                            "01 06 0A 04 10 E1 06 5B", "01 03 00 04 00 01 C5 CB"}));
    }
    std::string logPath() const { return dir.filePath("log").toStdString(); }

    QTemporaryDir dir;
    SimProcess sim;
    test::RecordingMessageSink sink;
    std::unique_ptr<ComPort> port;
    std::unique_ptr<frmMain> w;
};

// The simulator's own listeners as the device server.
class WindowOnGateway : public WindowOnLinks {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start({"--fixed", "--log", logPath(), "--listen-rtu", "127.0.0.1:0", "--listen-tcp",
                               "127.0.0.1:0"}))
            << sim.error();
        // The listeners are announced in the order their kinds are served.
        rtuPort = PortOf(sim.nextLine(), "listen-rtu");
        tcpPort = PortOf(sim.nextLine(), "listen-tcp");
        ASSERT_GT(rtuPort, 0);
        ASSERT_GT(tcpPort, 0);
        link(2, "rtu-over-tcp://127.0.0.1:" + std::to_string(rtuPort));
        link(3, "tcp://127.0.0.1:" + std::to_string(tcpPort));
    }
    int rtuPort = 0, tcpPort = 0;
};

// COM2 is the simulator's RTU-over-TCP listener, COM3 its MODBUS TCP one.
TEST_F(WindowOnGateway, QueryAndCalibrationWriteOverBothKindsOfLine) { queryWriteAndReadBackOnCom2ThenCom3(); }

TEST_F(WindowOnGateway, ASilentSensorBehindTheGatewayShowsNothingAsOnASerialLine) {
    load("3,9600\r\n");
    ASSERT_TRUE(connected()) << port->openFault();
    // No sensor at 9: the device server answers with its exception 0x0B,
    // five bytes, shorter than the reply the window waits for.
    w->txtStationID->setText("9");
    w->on_comDoOnce_Click();
    // It comes, in RTU form, and is left waiting: no event, nothing shown.
    std::vector<std::uint8_t> waiting;
    ASSERT_TRUE(test::WaitFor([&] {
        const auto more = port->Input().value_or(std::vector<std::uint8_t>{});
        waiting.insert(waiting.end(), more.begin(), more.end());
        return waiting.size() >= 5;
    }, kPatienceMs));
    EXPECT_EQ(waiting, (std::vector<std::uint8_t>{0x09, 0x83, 0x0B, 0x81, 0x35}));
    EXPECT_EQ(w->eventCount(), 0);
    EXPECT_EQ(w->txtState->toPlainText(), "");
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(WindowOnGateway, AGatewayThatIsGoneIsAPortThatCannotBeOpened) {
    ASSERT_EQ(sim.stop(), 0);
    load("3,9600\r\n");
    EXPECT_TRUE(sink.shown.empty()) << "silent at the Load";
    // The next request shows the message within 3 s of the Load.
    ASSERT_TRUE(test::WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs));
    w->on_comDoOnce_Click();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.lastText(), kClosedPort);
    EXPECT_NE(port->openFault().find("could not connect"), std::string::npos) << port->openFault();
}

// The command-line tool's gateway in front of the simulator's line: the
// window's requests go through a real ph-sensor-cli to the pty.
class WindowOnCliGateway : public WindowOnLinks {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start({"--fixed", "--log", logPath()})) << sim.error();
    }
    void TearDown() override {
        stopGateway();
        WindowOnLinks::TearDown();
    }
    // ph-sensor-cli COMMAND --port <the line> ARGS... with its listeners on
    // any free port; waits for them to be announced on its stderr.
    void startGateway(const std::string& command, const std::vector<std::string>& args) {
        std::vector<std::string> all{command, "--port", sim.slavePath()};
        all.insert(all.end(), args.begin(), args.end());
        gateway = clitest::StartCli(all, errPath() + ".out", errPath());
        ASSERT_GT(gateway, 0);
        const std::regex tcp("serve-tcp: 127\\.0\\.0\\.1:(\\d+)"), rtu("serve-rtu: 127\\.0\\.0\\.1:(\\d+)");
        const bool wantRtu = std::find(args.begin(), args.end(), "--serve-rtu") != args.end();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (std::chrono::steady_clock::now() < end && (tcpPort == 0 || (wantRtu && rtuPort == 0))) {
            const std::string err = clitest::ReadFile(errPath());
            std::smatch m;
            if (std::regex_search(err, m, tcp)) tcpPort = std::stoi(m[1]);
            if (std::regex_search(err, m, rtu)) rtuPort = std::stoi(m[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(tcpPort, 0) << clitest::ReadFile(errPath());
        if (wantRtu) {
            ASSERT_NE(rtuPort, 0) << clitest::ReadFile(errPath());
        }
    }
    void stopGateway() {
        if (gateway > 0) clitest::StopCli(gateway, sim.slavePath());
        gateway = -1;
    }
    std::string errPath() const { return dir.filePath("gateway.err").toStdString(); }
    std::string simLog() const { return clitest::ReadFile(logPath()); }

    pid_t gateway = -1;
    int tcpPort = 0, rtuPort = 0;
};

TEST_F(WindowOnCliGateway, QueryAndCalibrationWriteThroughBothListeners) {
    startGateway("serve", {"--serve-tcp", "127.0.0.1:0", "--serve-rtu", "127.0.0.1:0", "--serve-writes"});
    link(2, "tcp://127.0.0.1:" + std::to_string(tcpPort));
    link(3, "rtu-over-tcp://127.0.0.1:" + std::to_string(rtuPort));
    // The writes reach the line, and nothing else does but the requests.
    queryWriteAndReadBackOnCom2ThenCom3();
}

TEST_F(WindowOnCliGateway, WithoutServeWritesAWriteIsRefusedAndNeverReachesTheLine) {
    startGateway("serve", {"--serve-tcp", "127.0.0.1:0"});
    link(2, "tcp://127.0.0.1:" + std::to_string(tcpPort));
    load("2,9600\r\n");
    ASSERT_TRUE(connected()) << port->openFault();
    queryOnce();

    // The gateway's exception comes back, five bytes in RTU form: shorter
    // than the echo the window waits for, so nothing is shown.
    w->txtsetValue(0)->setText("1234");
    click(w->cmdSet(0));
    std::vector<std::uint8_t> waiting;
    ASSERT_TRUE(test::WaitFor([&] {
        const auto more = port->Input().value_or(std::vector<std::uint8_t>{});
        waiting.insert(waiting.end(), more.begin(), more.end());
        return waiting.size() >= 5;
    }, kPatienceMs)) << "txtState '" << w->txtState->toPlainText().toStdString() << "'";
    ASSERT_EQ(waiting.size(), 5u);
    EXPECT_EQ(waiting[0], 0x01);
    EXPECT_EQ(waiting[1], 0x86);
    EXPECT_EQ(waiting[2], 0x01) << "illegal function";
    EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();

    // The window goes on: the next request is answered as before.
    queryOnce();
    EXPECT_EQ(simLog().find("01 06"), std::string::npos) << simLog();
    EXPECT_EQ(ReadLines(logPath()).size(), 2u) << simLog();
}

TEST_F(WindowOnCliGateway, AGatewayNotRunningIsAPortThatCannotBeOpened) {
    // A port the gateway listened on a moment ago, nobody now.
    startGateway("serve", {"--serve-tcp", "127.0.0.1:0"});
    stopGateway();
    link(2, "tcp://127.0.0.1:" + std::to_string(tcpPort));
    // The loop's longest stand between two ticks, from before the Load on.
    int ticks = 0;
    qint64 longestStand = 0, lastTick = 0;
    QElapsedTimer since;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        longestStand = std::max(longestStand, since.elapsed() - lastTick);
        lastTick = since.elapsed();
    });
    tick.start(10);
    since.start();
    load("2,9600\r\n");
    ASSERT_TRUE(test::WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs));
    // Silent at the Load, and after the refusal came in.
    QTest::qWait(200);
    EXPECT_TRUE(sink.shown.empty()) << "silent at the Load: " << sink.lastText().toStdString();
    click(w->comDoOnce);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.lastText(), kClosedPort);
    EXPECT_LT(since.elapsed(), TcpLinePort::kConnectLimitMs) << "the message came after the connect limit";
    EXPECT_NE(port->openFault().find("could not connect"), std::string::npos) << port->openFault();
    // The loop kept turning from the Load on: it never stood for as long
    // as a connect may take.
    EXPECT_GE(ticks, 10);
    EXPECT_LT(longestStand, TcpLinePort::kConnectLimitMs);
    EXPECT_EQ(simLog(), "");
}

TEST_F(WindowOnCliGateway, TheWindowThroughAPollsGatewayCostsThePollNoRecord) {
    const std::string records = dir.filePath("records.json").toStdString();
    startGateway("poll", {"--interval", "200", "--count", "15", "--format", "json", "--output", records,
                          "--serve-tcp", "127.0.0.1:0"});
    link(2, "tcp://127.0.0.1:" + std::to_string(tcpPort));
    load("2,9600\r\n");
    ASSERT_TRUE(connected()) << port->openFault();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        queryOnce();
        if (HasFatalFailure()) return;
        QTest::qWait(150);
    }
    ASSERT_EQ(clitest::WaitCli(gateway), 0) << clitest::ReadFile(errPath());
    gateway = -1;
    const auto lines = clitest::Lines(clitest::ReadFile(records));
    ASSERT_EQ(lines.size(), 15u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"seq\": " + std::to_string(i + 1) + ","), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("error"), std::string::npos) << lines[i];
    }
    EXPECT_NE(clitest::ReadFile(errPath()).find("client requests served 5, timed out 0, refused 0"),
              std::string::npos)
        << clitest::ReadFile(errPath());
    EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
}

}  // namespace
}  // namespace ph::e2e
