// The operator's workflows end to end: the window, the real Qt serial
// backend, a pseudo-terminal and the simulated sensor behind COM1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "link/port/qt_serial_port.h"
#include "sim_process.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::e2e {
namespace {

// Runs the window against a live simulator process, each test with its own temporary directory,
// simulator and window. SetUp starts the simulator, which makes the COM1 link, and only then
// writes the settings and opens the tool on that link. A test calls the window's click handlers
// directly, waits with showsSoon until a reply has reached a box, then compares the simulator's
// log with the exact frames it expects. TearDown closes the tool before it stops the simulator.
class ToolAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The simulator goes first because COM1 exists only once it has made the link. The tests
        // compare exact readings, hence --fixed.
        ASSERT_TRUE(sim.start({"--fixed", "--link", com1(), "--log", logPath()})) << sim.error();
        QFile set(dir.filePath("comm.set"));
        ASSERT_TRUE(set.open(QIODevice::WriteOnly));
        set.write("1,9600\r\n");
        set.close();
        openTool();
    }

    void TearDown() override {
        closeTool();
        EXPECT_EQ(sim.stop(), 0);
        struct stat st {};
        EXPECT_NE(::lstat(com1().c_str(), &st), 0) << "the simulator leaves no COM1 link behind";
    }

    // As the program starts: a port for its directory, the window, Load().
    void openTool() {
        port = std::make_unique<QtSerialPort>(dir.path().toStdString());
        // The window is built on *port, so the port has to exist first and closeTool() resets w
        // before it.
        w = std::make_unique<frmMain>(*port, sink, dir.path());
        w->setNumberFormat(NumberFormat{"."});
        w->Load();
        ASSERT_TRUE(port->PortOpen()) << "COM1 did not open: " << port->devicePath();
    }
    void closeTool() {
        w.reset();
        port.reset();
    }

    std::string com1() const { return dir.filePath("COM1").toStdString(); }
    std::string logPath() const { return dir.filePath("log").toStdString(); }
    // Reads the file anew at each call, so a waiting loop can watch it grow.
    std::vector<std::string> logged() const { return ReadLines(logPath()); }

    // Spins the event loop until the box reads the text; the message says
    // what it read instead.
    ::testing::AssertionResult showsSoon(const QLineEdit* box, const QString& text) {
        if (test::WaitFor([&] { return box->text() == text; }, kPatienceMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << box->objectName().toStdString() << " reads '"
                                             << box->text().toStdString() << "', expected '" << text.toStdString()
                                             << "'; txtState '" << w->txtState->toPlainText().toStdString() << "'";
    }

    // Members are destroyed in reverse order: the window before its port and sink, the directory
    // last.
    QTemporaryDir dir;
    SimProcess sim;
    test::RecordingMessageSink sink;
    std::unique_ptr<QtSerialPort> port;
    std::unique_ptr<frmMain> w;
};

// Station 1, function 03, three registers from 0, then the check 05 CB.
const char* const kDataQuery = "01 03 00 00 00 03 05 CB";

TEST_F(ToolAgainstSimulator, DataQueryShowsPhAndVoltages) {
    w->on_comDoOnce_Click();
    // Only this box is waited for. The checks below read at once, relying on the same reply having
    // filled the others.
    ASSERT_TRUE(showsSoon(w->txtValue(2), "10"));
    // The reply carries 02 BC = 700, shown as 7.00; FF 9C = 65436, which is -100 as a signed
    // 16-bit value; and 00 0A = 10.
    EXPECT_EQ(w->txtValue(0)->text(), "7.00");
    EXPECT_EQ(w->txtValue(1)->text(), "-100");
    EXPECT_EQ(w->txtState->toPlainText(), " 01 03 06 02 BC FF 9C 00 0A 01 71");
    EXPECT_EQ(logged(), std::vector<std::string>{kDataQuery});
    EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
}

TEST_F(ToolAgainstSimulator, ToolClosedAndStartedAgainFindsTheSensorStillThere) {
    w->on_comDoOnce_Click();
    ASSERT_TRUE(showsSoon(w->txtValue(0), "7.00"));
    closeTool();
    openTool();
    // Emptied so that 7.00 can only come from the second query.
    w->txtValue(0)->clear();
    w->on_comDoOnce_Click();
    ASSERT_TRUE(showsSoon(w->txtValue(0), "7.00"));
    // Both queries are in one log because the simulator kept running while the tool was closed.
    EXPECT_EQ(logged(), (std::vector<std::string>{kDataQuery, kDataQuery}));
}

TEST_F(ToolAgainstSimulator, RegisterReadFillsTheAlkalineVoltage) {
    // Had the box read 10 already, the wait below would succeed without a reply.
    ASSERT_NE(w->txtsetValueH->text(), "10");
    w->on_cmdREAD_Click(1);
    ASSERT_TRUE(showsSoon(w->txtsetValueH, "10"));
    EXPECT_EQ(logged(), std::vector<std::string>{"01 03 00 02 00 01 25 CA"});
}

TEST_F(ToolAgainstSimulator, ParameterWriteThenReadBackShowsTheWrittenValue) {
    w->txtsetValue(0)->setText("1234");
    w->on_cmdSet_Click(0);
    ASSERT_TRUE(test::WaitFor([&] { return w->txtState->toPlainText() == " 01 06 0A 04 04 D2 49 4E"; }, kPatienceMs))
        << "no echo: txtState '" << w->txtState->toPlainText().toStdString() << "'";

    // The box is cleared first, so only the sensor can put 1234 back.
    w->txtsetValue(0)->setText("0");
    w->on_cmdREADS_Click();
    ASSERT_TRUE(showsSoon(w->txtsetValue(0), "1234"));
    // 04 D2 is 1234. The write goes to register 0A04, while the read back asks for register 0004.
    EXPECT_EQ(logged(), (std::vector<std::string>{"01 06 0A 04 04 D2 49 4E", "01 03 00 04 00 01 C5 CB"}));
}

TEST_F(ToolAgainstSimulator, AddressQueryFillsBothAddressBoxes) {
    // Neither box holds 1 beforehand, so the reply must fill both.
    w->txtStationID->setText("9");
    w->txtSetID(0)->clear();
    w->on_cmdReadAdd_Click();
    ASSERT_TRUE(showsSoon(w->txtStationID, "1"));
    EXPECT_EQ(w->txtSetID(0)->text(), "1");
    EXPECT_EQ(logged(), std::vector<std::string>{"FA 25 02 00 00 01 99 FE"});
}

TEST_F(ToolAgainstSimulator, AddressChangeIsFollowedByTheNextQuery) {
    w->txtSetID(0)->setText("1");
    w->txtSetID(1)->setText("2");
    w->on_cmdChangeID_Click();
    ASSERT_TRUE(showsSoon(w->txtStationID, "2"));
    EXPECT_EQ(w->txtSetID(0)->text(), "2");

    w->txtValue(0)->clear();
    w->on_comDoOnce_Click();
    ASSERT_TRUE(showsSoon(w->txtValue(0), "7.00")) << "the sensor answers only at its new address";
    // The change is sent to station 1 with the new address 2 as its value; the next query already
    // begins with 02.
    EXPECT_EQ(logged(), (std::vector<std::string>{"01 06 0B 00 00 02 0A 2F", "02 03 00 00 00 03 05 F8"}));
    EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
}

TEST_F(ToolAgainstSimulator, PollingLoopEveryRequestIsAnsweredAndDecoded) {
    w->txtTimerSet->setText("50");
    w->on_cmdOneM_Click();
    ASSERT_TRUE(w->Timer2->isActive());
    // Counting from 1, a reading of 20 means 19 polls sent.
    ASSERT_TRUE(test::WaitFor([&] { return w->lblCounter->text().toInt() >= 20; }, 60000))
        << "lblCounter stuck at " << w->lblCounter->text().toStdString();
    // Polling stops before the counter is read, so the number compared below stays put.
    w->on_cmdStopOnce_Click();

    // Both counters start at 1: lblCounter goes up once per poll sent,
    // lblErrCounter once per serial event. Drained, every poll the
    // sensor logged has had its reply decoded exactly once.
    const int counter = w->lblCounter->text().toInt();
    // With lblCounter at 21, for example, the log must hold 20 lines and lblErrCounter must read
    // 21.
    const auto drained = [&] {
        return static_cast<int>(logged().size()) == counter - 1 && w->lblErrCounter->text().toInt() == counter;
    };
    EXPECT_TRUE(test::WaitFor(drained, kPatienceMs));
    // Repeats the two halves of the wait, so a failure shows which count is off and by how much.
    EXPECT_EQ(static_cast<int>(logged().size()), counter - 1);
    EXPECT_EQ(w->lblErrCounter->text().toInt(), counter);
    for (const std::string& line : logged()) EXPECT_EQ(line, kDataQuery);
    EXPECT_EQ(w->txtValue(0)->text(), "7.00");
    EXPECT_TRUE(sink.shown.empty()) << sink.lastText().toStdString();
}

}  // namespace
}  // namespace ph::e2e
