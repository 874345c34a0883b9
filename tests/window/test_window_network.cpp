// The window with its real serial component on a COMn that names a
// network line, against device servers on the loopback interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "link/port/com_port.h"
#include "link/port/tcp_line_port.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "support/tcp_sensor_server.h"
#include "ui/frm_main.h"

namespace ph::test {
namespace {

// The window's message for a query on a port that is not open. expectClosedPortMessage compares it
// with the newest box, so one wording covers a refused, a pending, an abandoned and a dropped
// connection alike.
const char* const kClosedPort = "打开串口出错，请确定串口是否已被占用";
// Text of the hex box after a query: a space stands before each byte, the first one included. The
// three registers are 02 BC = 700, shown as 7.00, then FF 9C = -100 as a signed 16-bit number,
// then 00 0A = 10. The last two bytes are the RTU check.
const char* const kDataReply = " 01 03 06 02 BC FF 9C 00 0A 01 71";
// The reply to a register write repeats the request; 04 D2 is 1234, the value the test types.
const char* const kWriteEcho = " 01 06 0A 04 04 D2 49 4E";

// Spaces are dropped, so frames can be set apart by two blanks in one literal.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Builds the window over a real ComPort whose device directory is a temporary one. The window is
// constructed with references to the port and the sink, so both must outlive it: TearDown and
// load() destroy the window before they touch the port.
class WindowOnNetwork : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unusable
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override {
        w.reset();
        port.reset();
    }
    // Makes COMn a symbolic link whose target is the line's URL. symlink() stores the text without
    // asking whether it names a file. An existing link would make it fail, so the old one is
    // removed first; the result of unlink() is ignored because there may be none.
    void link(int n, const std::string& target) {
        const std::string path = dir.filePath("COM" + QString::number(n)).toStdString();
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    // As the program starts: comm.set names the port, then the Load.
    void load(const QByteArray& commSet) {
        QFile set(dir.filePath("comm.set"));
        ASSERT_TRUE(set.open(QIODevice::WriteOnly));
        set.write(commSet);
        set.close();
        // The old window goes first, since it still refers to the port that the next line
        // replaces.
        w.reset();
        port = std::make_unique<ComPort>(dir.path().toStdString());
        w = std::make_unique<frmMain>(*port, sink, dir.path());
        w->setNumberFormat(NumberFormat{"."});
        w->Load();
    }
    // Load returns before a network connect has finished, so a test has to wait here before it
    // sends its first query.
    bool connected() { return WaitFor([&] { return port->PortOpen(); }, TcpLinePort::kConnectLimitMs); }
    ::testing::AssertionResult stateSoon(const QString& text) {
        // Returns an AssertionResult instead of a bool so that a timeout prints what the box
        // really held.
        if (WaitFor([&] { return w->txtState->toPlainText() == text; }, 5000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "txtState reads '" << w->txtState->toPlainText().toStdString() << "'";
    }
    // 单次 on a line that cannot be used: the window's closed-port message.
    void expectClosedPortMessage(const char* when) {
        // Emptied first, so that the count of one below belongs to this query alone and not to an
        // earlier message.
        sink.clear();
        w->on_comDoOnce_Click();
        ASSERT_EQ(sink.shown.size(), 1u) << when;
        EXPECT_EQ(sink.lastText(), kClosedPort) << when;
        EXPECT_EQ(w->frontIndicator(), "imgNotConnected") << when;
    }

    // Members are destroyed in reverse order, which puts the directory last, after the window and
    // port that use it.
    QTemporaryDir dir;
    RecordingMessageSink sink;
    std::unique_ptr<ComPort> port;
    std::unique_ptr<frmMain> w;
};

// Runs the same query and write over both framings and expects the same window contents; just the
// bytes on the wire differ.
TEST_F(WindowOnNetwork, QueryAndCalibrationWriteThroughBothKindsOfLine) {
    struct Row {
        LineScheme scheme;
        const char* what;
        // What the connection carried for the query and the write.
        QByteArray wire;
    };
    // Each row holds two requests back to back. The RTU form ends each frame with a two-byte
    // check. The Modbus TCP form has no check and starts with a header instead: a transaction id
    // (00 01, then 00 02), the protocol 00 00 and the length 00 06, which counts the six bytes
    // that follow.
    const Row rows[] = {
        {LineScheme::RtuOverTcp, "rtu-over-tcp", Hex("01 03 00 00 00 03 05 CB  01 06 0A 04 04 D2 49 4E")},
        {LineScheme::ModbusTcp, "tcp",
         Hex("00 01 00 00 00 06 01 03 00 00 00 03  00 02 00 00 00 06 01 06 0A 04 04 D2")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TcpSensorServer server(r.scheme);
        ASSERT_TRUE(server.listening());
        // A late reply under the id before each request's must not show.
        server.lateReplyFirst = r.scheme == LineScheme::ModbusTcp;
        // Every row reuses COM2: link() replaces the previous row's target and load() builds a new
        // port and window, so the event count starts from zero again.
        link(2, server.url());
        sink.clear();
        load("2,9600\r\n");
        ASSERT_TRUE(connected());
        EXPECT_TRUE(sink.shown.empty());

        w->on_comDoOnce_Click();
        // The hex box holds the reply in RTU form, its check included,
        // whatever the line carried.
        ASSERT_TRUE(stateSoon(kDataReply));
        EXPECT_EQ(w->txtValue(0)->text(), "7.00");
        EXPECT_EQ(w->txtValue(1)->text(), "-100");
        EXPECT_EQ(w->txtValue(2)->text(), "10");

        w->txtsetValue(0)->setText("1234");
        w->on_cmdSet_Click(0);
        ASSERT_TRUE(stateSoon(kWriteEcho));
        // Read from the server's own register, so the write is proved at the far end and not just
        // by its echo.
        EXPECT_EQ(server.sensor().registerValue(4), 1234);
        EXPECT_EQ(server.received, r.wire);
        EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
        EXPECT_EQ(w->eventCount(), 2) << "one receive event per reply, no other";
    }
}

TEST_F(WindowOnNetwork, ARefusedConnectIsAPortThatCannotBeOpened) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    link(3, "tcp://127.0.0.1:" + std::to_string(refusing.port()));
    load("3,9600\r\n");
    EXPECT_TRUE(sink.shown.empty()) << "silent at the Load";
    EXPECT_EQ(w->frontIndicator(), "imgNotConnected");
    // The refusal arrives some time after Load. Without this wait the next check might only see a
    // connect still under way.
    ASSERT_TRUE(WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs));
    expectClosedPortMessage("after the refusal");
    EXPECT_EQ(w->eventCount(), 0);

    // The port switch and the save try it again, silently too.
    sink.clear();
    // Index 2 is COM3, the port already loaded, so the switch is a second attempt on the same
    // refused line.
    w->Combo1->setCurrentIndex(2);
    w->on_Combo1_Click();
    EXPECT_TRUE(sink.shown.empty());
    ASSERT_TRUE(WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs));
    expectClosedPortMessage("after a port switch");
    w->on_cmdCom_Click();
    // Saving succeeds even though the line cannot be opened. As this is the newest message, a
    // closed-port box shown after it would fail the check.
    EXPECT_EQ(sink.lastText(), "串口设置保存成功");
    ASSERT_TRUE(WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs));
    expectClosedPortMessage("after a save");
}

TEST_F(WindowOnNetwork, AConnectNobodyAnswersNeverFreezesTheWindow) {
    BlackHole hole;
    // The test needs a connect that stays unanswered; where the system does not provide one, there
    // is nothing to measure.
    if (!hole.ok()) GTEST_SKIP() << "the system did not drop connects to a full accept queue";
    link(2, "rtu-over-tcp://127.0.0.1:" + std::to_string(hole.port()));
    int ticks = 0;
    QTimer tick;
    // Counts turns of the event loop and paints on each. A connect that blocked the thread would
    // stop the ticks.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        w->repaint();
    });
    load("2,9600\r\n");
    tick.start(20);
    // Nothing has turned the event loop since load(), so this shows that Load returned with the
    // connect still pending.
    ASSERT_TRUE(port->connecting());
    EXPECT_TRUE(sink.shown.empty()) << "silent at the Load";

    // While it connects the line is not held: a request is told so at
    // once, as on a tty that did not open.
    expectClosedPortMessage("while connecting");
    // The port has to give up by its own limit; the 2000 ms on top are slack for a slow machine.
    ASSERT_TRUE(WaitFor([&] { return !port->connecting(); }, TcpLinePort::kConnectLimitMs + 2000));
    // At 20 ms a tick, more than 30 ticks means the loop kept turning for over 600 ms.
    EXPECT_GT(ticks, 30) << "the loop turned and the window painted all along";
    expectClosedPortMessage("after it gave up");
    EXPECT_EQ(w->eventCount(), 0);
}

// A lost connection raises one event, closes the port and is not repaired until the port is chosen
// again.
TEST_F(WindowOnNetwork, ADroppedConnectionIsAPulledAdapter) {
    TcpSensorServer server(LineScheme::ModbusTcp);
    ASSERT_TRUE(server.listening());
    link(2, server.url());
    load("2,9600\r\n");
    ASSERT_TRUE(connected());
    w->on_comDoOnce_Click();
    ASSERT_TRUE(stateSoon(kDataReply));
    // Pins the count at one, so that the second event below can only come from the drop.
    ASSERT_EQ(w->eventCount(), 1);

    server.dropConnection();
    ASSERT_TRUE(WaitFor([&] { return w->eventCount() == 2; }, 5000));
    EXPECT_EQ(port->CommEvent(), comEventDeviceLost);
    EXPECT_FALSE(port->PortOpen());
    expectClosedPortMessage("after the drop");

    // The next port switch connects again and the line works.
    w->Combo1->setCurrentIndex(1);
    // Index 1 is COM2 again: choosing the same port is enough to connect anew, and the server
    // counts a second connection.
    w->on_Combo1_Click();
    ASSERT_TRUE(connected());
    EXPECT_EQ(server.connections, 2);
    // The box still holds the first reply, which is the very text awaited next. Uncleared,
    // stateSoon would succeed before anything arrived.
    w->txtState->clear();
    w->on_comDoOnce_Click();
    ASSERT_TRUE(stateSoon(kDataReply));
    // First reply, loss, second reply.
    EXPECT_EQ(w->eventCount(), 3);
}

// Moves from a local port to a network one by saving alone, without a call to the port switch.
TEST_F(WindowOnNetwork, SavingANetworkPortOpensItAndRemembersIt) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.linkAs(dir.path().toStdString(), 1));
    TcpSensorServer server(LineScheme::RtuOverTcp);
    ASSERT_TRUE(server.listening());
    link(5, server.url());
    load("1,9600\r\n");
    // Checked without waiting: a tty opens within Load, unlike a network line.
    ASSERT_TRUE(port->PortOpen()) << "COM1 is the pty";

    // Index 4 is COM5 and rate index 2 is 14400, as the saved line below confirms.
    w->Combo1->setCurrentIndex(4);
    w->Combo2->setCurrentIndex(2);
    w->on_cmdCom_Click();
    EXPECT_EQ(sink.lastText(), "串口设置保存成功");
    QFile set(dir.filePath("comm.set"));
    ASSERT_TRUE(set.open(QIODevice::ReadOnly));
    EXPECT_EQ(set.readAll(), "5,14400\r\n");
    ASSERT_TRUE(connected());
    w->on_comDoOnce_Click();
    ASSERT_TRUE(stateSoon(kDataReply));
    // The query went out after the save, so a byte on the pty would mean that the old port was
    // still in use.
    EXPECT_TRUE(pty.readAvailable().empty()) << "nothing went to the old port";
}

}  // namespace
}  // namespace ph::test
