// The window on a COMn mapped to the simulator's network listeners: the
// real backends, the real simulator, the sensor behind a device server.
// That a connect never holds the window's loop is shown against a connect
// nobody answers, in the network line tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "link/com_port.h"
#include "link/tcp_line_port.h"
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

class WindowOnGateway : public ::testing::Test {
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
    }
    bool connected() { return test::WaitFor([&] { return port->PortOpen(); }, TcpLinePort::kConnectLimitMs); }
    ::testing::AssertionResult showsSoon(const QLineEdit* box, const QString& text) {
        if (test::WaitFor([&] { return box->text() == text; }, kPatienceMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << box->objectName().toStdString() << " reads '"
                                             << box->text().toStdString() << "'; txtState '"
                                             << w->txtState->toPlainText().toStdString() << "'";
    }
    // 单次, the calibration write and its read-back on the port in force.
    void queryWriteAndReadBack(const char* value, const QString& echo) {
        w->txtValue(0)->clear();
        w->on_comDoOnce_Click();
        ASSERT_TRUE(showsSoon(w->txtValue(0), "7.00"));
        EXPECT_EQ(w->txtValue(1)->text(), "-100");
        EXPECT_EQ(w->txtState->toPlainText(), " 01 03 06 02 BC FF 9C 00 0A 01 71");

        w->txtsetValue(0)->setText(value);
        w->on_cmdSet_Click(0);
        // The echo first: a read sent before it came would share its block.
        ASSERT_TRUE(test::WaitFor([&] { return w->txtState->toPlainText() == echo; }, kPatienceMs))
            << "txtState '" << w->txtState->toPlainText().toStdString() << "'";
        w->txtsetValue(0)->setText("0");
        w->on_cmdREADS_Click();
        ASSERT_TRUE(showsSoon(w->txtsetValue(0), value));
        EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
    }
    std::string logPath() const { return dir.filePath("log").toStdString(); }

    QTemporaryDir dir;
    SimProcess sim;
    int rtuPort = 0, tcpPort = 0;
    test::RecordingMessageSink sink;
    std::unique_ptr<ComPort> port;
    std::unique_ptr<frmMain> w;
};

TEST_F(WindowOnGateway, QueryAndCalibrationWriteOverBothKindsOfLine) {
    load("2,9600\r\n");
    ASSERT_TRUE(connected()) << port->openFault();
    queryWriteAndReadBack("1234", " 01 06 0A 04 04 D2 49 4E");

    // A port switch to the MODBUS TCP listener of the same sensor.
    w->Combo1->setCurrentIndex(2);
    w->on_Combo1_Click();
    ASSERT_TRUE(connected()) << port->openFault();
    queryWriteAndReadBack("4321", " 01 06 0A 04 10 E1 06 5B");
    // The sensor itself saw the RTU frames either way.
    EXPECT_EQ(ReadLines(logPath()),
              (std::vector<std::string>{"01 03 00 00 00 03 05 CB", "01 06 0A 04 04 D2 49 4E", "01 03 00 04 00 01 C5 CB",
                                        "01 03 00 00 00 03 05 CB", "01 06 0A 04 10 E1 06 5B", "01 03 00 04 00 01 C5 CB"}));
}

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

}  // namespace
}  // namespace ph::e2e
