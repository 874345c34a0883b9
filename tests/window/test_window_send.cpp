/*
 * Clicks the window's request buttons and checks the bytes that reach the port, the record kept
 * for decoding the reply, and what the boxes and indicator show. Two send sequences behave
 * differently on a closed port. The data query and the reads keep the last frame on show, and the
 * query also reports the failure. The set, read-address and change-ID requests show their new
 * frame and update the record although nothing goes out. Tests start with openPort and call
 * clearLog where earlier traffic would spoil the comparison.
 */
#include <QTest>

#include "support/window_fixture.h"

namespace ph::test {
namespace {

class SendTest : public WindowTest {};

// The log is compared whole and in order, so an extra, missing or swapped port access fails. It is
// compared without a clearLog, which means openPort has to leave the log empty.
TEST_F(SendTest, SequenceAStepsInOrder) {
    openPort();
    w->txtState->setPlainText("old reply");
    w->on_comDoOnce_Click();
    // A receive threshold of 0 turns receive events off while stale input is dropped and the read
    // mode is set. The real threshold must be in place before Output, or a quick reply could come
    // in without raising its event.
    const std::vector<std::string> steps = {"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                                            "RThreshold=11", "Output=01 03 00 00 00 03 05 CB"};
    EXPECT_EQ(port.log, steps);
    EXPECT_EQ(w->cmdType(), kCmdDataQuery);
    // A read reply has 5 bytes around its data (station, function, byte count, two CRC bytes) and
    // 2 per register, so three registers give 5 + 2 * 3 = 11.
    EXPECT_EQ(w->recLength(), 11);
    EXPECT_EQ(w->txtCommand->text(), "01 03 00 00 00 03 05 CB ");
    EXPECT_EQ(w->cmdText(), w->txtCommand->text());
    EXPECT_EQ(w->txtState->toPlainText(), "");
    // Yellow means that a reply is still awaited; receiving bytes is what turns the indicator to
    // imgConnected.
    EXPECT_EQ(w->frontIndicator(), "ImgYellow");
    // HiByte is the CRC byte sent first and LoByte the one sent last, as the tail 05 CB of the
    // frame shows.
    EXPECT_EQ(w->HiByte, 0x05);
    EXPECT_EQ(w->LoByte, 0xCB);
}

TEST_F(SendTest, EveryRequestWritesItsFrameAndRecord) {
    // Each request goes out through a mouse click on its own control, so a
    // handler wired to the wrong button fails here, not only a wrong frame.
    struct Case {
        const char* name;
        std::function<QPushButton*(frmMain&)> control;
        std::function<void(frmMain&)> prepare;  // box texts before the click
        const char* frame;
        int threshold;
        int cmdType;
        int readTarget;  // -1: unchanged from 9
        int recLength;
    };
    const auto none = [](frmMain&) {};
    // Read rows follow 5 + 2 * registers: 7 for one register, 19 for seven. Box texts are cut to
    // whole numbers, so a length of 7.9 asks for 7 registers and a start of 0.5 plus the offset 2
    // reads register 2. cmdReadAdd is the one row whose threshold (6) differs from its recLength
    // (7).
    const Case cases[] = {
        {"data query", [](frmMain& m) { return m.comDoOnce; }, none, "01 03 00 00 00 03 05 CB", 11, 1, -1, 11},
        {"data query 7", [](frmMain& m) { return m.comDoOnce; }, [](frmMain& m) { m.txtDataLength->setText("7.9"); },
         "01 03 00 00 00 07 04 08", 19, 1, -1, 19},
        {"cmdREAD(1)", [](frmMain& m) { return m.cmdREAD(1); }, none, "01 03 00 02 00 01 25 CA", 7, 2, 1, 7},
        {"cmdREAD(2)", [](frmMain& m) { return m.cmdREAD(2); }, none, "01 03 00 02 00 01 25 CA", 7, 2, 2, 7},
        {"cmdREADS", [](frmMain& m) { return m.cmdREADS; }, none, "01 03 00 04 00 01 C5 CB", 7, 2, 3, 7},
        {"CmdReadV0", [](frmMain& m) { return m.CmdReadV0; }, none, "01 03 00 05 00 01 94 0B", 7, 2, 4, 7},
        {"CmdReadVOFF", [](frmMain& m) { return m.CmdReadVOFF; }, none, "01 03 00 06 00 01 64 0B", 7, 2, 5, 7},
        {"reads from start 1", [](frmMain& m) { return m.cmdREADS; }, [](frmMain& m) { m.txtStartID->setText("1"); },
         "01 03 00 05 00 01 94 0B", 7, 2, 3, 7},
        {"reads from start 0.5", [](frmMain& m) { return m.cmdREAD(1); },
         [](frmMain& m) { m.txtStartID->setText("0.5"); }, "01 03 00 02 00 01 25 CA", 7, 2, 1, 7},
        {"cmdSet(0)", [](frmMain& m) { return m.cmdSet(0); }, none, "01 06 0A 04 00 08 CA 15", 6, 3, -1, 6},
        {"cmdSet(1)", [](frmMain& m) { return m.cmdSet(1); }, none, "01 06 0A 05 EA 99 15 19", 6, 3, -1, 6},
        {"cmdSet(2)", [](frmMain& m) { return m.cmdSet(2); }, none, "01 06 0A 06 00 00 6A 13", 6, 3, -1, 6},
        {"cmdReadAdd", [](frmMain& m) { return m.cmdReadAdd; }, none, "FA 25 02 00 00 01 99 FE", 6, 5, -1, 7},
        {"cmdChangeID", [](frmMain& m) { return m.cmdChangeID; }, [](frmMain& m) { m.txtSetID(1)->setText("2"); },
         "01 06 0B 00 00 02 0A 2F", 6, 5, -1, 6},
    };
    for (const Case& c : cases) {
        openPort();
        w->show();
        // The click below is a real mouse event to a shown widget, so the window has to be on
        // screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get())) << c.name;
        w->setEventCount(0);
        // Start from a record no request leaves, to see what changes.
        w->on_cmdREAD_Click(1);
        // This must also empty port.written, because the read just sent would otherwise count as a
        // second frame below.
        port.clearLog();
        // Taken before the click, so that rows with readTarget -1 can show that their request left
        // the target alone.
        const auto before = w->readTarget();
        c.prepare(*w);
        QPushButton* control = c.control(*w);
        // A disabled button swallows the click without an error. Checking here names the real
        // cause instead of a missing frame later.
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << c.name;
        QTest::mouseClick(control, Qt::LeftButton);
        ASSERT_EQ(port.written.size(), 1u) << c.name;
        EXPECT_EQ(port.lastOutputHex(), c.frame) << c.name;
        EXPECT_EQ(port.rThreshold, c.threshold) << c.name;
        EXPECT_EQ(w->cmdType(), c.cmdType) << c.name;
        EXPECT_EQ(w->readTarget(), c.readTarget < 0 ? before : c.readTarget) << c.name;
        EXPECT_EQ(w->recLength(), c.recLength) << c.name;
        // The box keeps a blank after the last byte, which lastOutputHex leaves out.
        EXPECT_EQ(w->txtCommand->text().toStdString(), std::string(c.frame) + " ") << c.name;
        EXPECT_TRUE(sink.shown.empty()) << c.name;
    }
}

TEST_F(SendTest, SequenceBStepsInOrderAndCmdLenth) {
    openPort();
    w->on_cmdSet_Click(0);
    const std::vector<std::string> steps = {"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                                            "RThreshold=6", "Output=01 06 0A 04 00 08 CA 15"};
    EXPECT_EQ(port.log, steps);
    EXPECT_EQ(w->CmdLenth, 8);
    // Unlike the data query, a set request does not turn the indicator yellow.
    EXPECT_EQ(w->frontIndicator(), "imgConnected");
    w->on_cmdReadAdd_Click();
    EXPECT_EQ(w->CmdLenth, 7);
}

// A refused query must leave the record of the last request intact, since a late reply is decoded
// by the record in force. The set request beforehand gives values (3 and 6) that a data query
// would have changed to 1 and 11.
TEST_F(SendTest, ClosedPortSequenceAReportsAndKeepsTheRecord) {
    openPort();
    w->on_cmdSet_Click(0);  // leaves CmdType 3, RecLength 6
    port.open = false;
    port.clearLog();
    w->on_comDoOnce_Click();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(sink.shown[0].title, frmMain::kAppTitle);
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::None);
    EXPECT_FALSE(w->portReady());
    EXPECT_EQ(w->cmdType(), 3);
    EXPECT_EQ(w->recLength(), 6);
    EXPECT_EQ(w->txtCommand->text(), "01 06 0A 04 00 08 CA 15 ");
    EXPECT_EQ(w->frontIndicator(), "imgNotConnected");
    EXPECT_TRUE(port.log.empty());

    // cmdREAD records its target although nothing goes out; cmdREADS not.
    w->txtState->setPlainText("x");
    // cmdREAD stores its target and clears the reply text before it finds the port closed.
    // cmdREADS would store 3, so a target still at 2 afterwards proves that it stored nothing.
    w->on_cmdREAD_Click(2);
    EXPECT_EQ(w->readTarget(), 2);
    EXPECT_EQ(w->txtState->toPlainText(), "");
    w->on_cmdREADS_Click();
    EXPECT_EQ(w->readTarget(), 2);
    EXPECT_EQ(w->txtCommand->text(), "01 06 0A 04 00 08 CA 15 ");
    EXPECT_TRUE(port.written.empty());
}

TEST_F(SendTest, ClosedPortSequenceBShowsTheFrameAndSendsNothing) {
    openPort();
    port.open = false;
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be looped over.
    for (auto click : {+[](frmMain& m) { m.on_cmdSet_Click(0); }, +[](frmMain& m) { m.on_cmdReadAdd_Click(); },
                       +[](frmMain& m) { m.on_cmdChangeID_Click(); }}) {
        w->txtCommand->clear();
        click(*w);
        EXPECT_FALSE(w->txtCommand->text().isEmpty());
        EXPECT_EQ(w->frontIndicator(), "imgNotConnected");
    }
    EXPECT_EQ(w->cmdType(), 5);
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(sink.shown.empty());
    // This sequence leaves portReady set and shows no message, where the data query on a closed
    // port clears it and reports.
    EXPECT_TRUE(w->portReady());
    w->on_cmdSet_Click(1);
    EXPECT_EQ(w->cmdType(), 3);
}

// Station, function and start each fill one byte of the frame. A value outside 0 to 255 has to
// stop the request with one message, before the frame, the record or the port is touched.
TEST_F(SendTest, ByteFieldsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        const char* station;
        const char* function;
        const char* start;
        std::function<void(frmMain&)> click;
        const char* message;
    };
    const auto query = [](frmMain& m) { m.on_comDoOnce_Click(); };
    const auto readH = [](frmMain& m) { m.on_cmdREAD_Click(1); };
    const auto readS = [](frmMain& m) { m.on_cmdREADS_Click(); };
    const auto write = [](frmMain& m) { m.on_cmdSet_Click(0); };
    // Texts are rounded down before the range check, so -0.5 becomes -1 and is refused, and 255.5
    // for the function fails as well. For the reads the sum counts: start 254 fits by itself, but
    // 254 + 2 = 256 does not. The 1e300 row needs the check to come before any conversion to an
    // integer type.
    const Case cases[] = {
        {"query station 256", "256", "3", "0", query, "你输入的设备地址格式有误!"},
        {"query station -1", "-0.5", "3", "0", query, "你输入的设备地址格式有误!"},
        {"query function 255.5", "1", "255.5", "0", query, "你输入的功能码格式有误!"},
        {"query start 256", "1", "3", "256", query, "你输入的起始地址格式有误!"},
        {"query start huge", "1", "3", "1e300", query, "你输入的起始地址格式有误!"},
        {"read station text", "abc", "3", "0", readH, "你输入的设备地址格式有误!"},
        {"read function text", "1", "x", "0", readH, "你输入的功能码格式有误!"},
        {"read start + 2 = 256", "1", "3", "254", readH, "你输入的起始地址格式有误!"},
        {"read start + 4 = 256", "1", "3", "252", readS, "你输入的起始地址格式有误!"},
        {"read start -3 + 2", "1", "3", "-3", readH, "你输入的起始地址格式有误!"},
        {"write station 300", "300", "3", "0", write, "你输入的设备地址格式有误!"},
        {"write station text", "", "3", "0", write, "你输入的设备地址格式有误!"},
    };
    for (const Case& c : cases) {
        openPort();
        w->on_cmdSet_Click(2);  // a known record and frame to keep
        port.clearLog();
        w->txtStationID->setText(c.station);
        w->txtFunID->setText(c.function);
        w->txtStartID->setText(c.start);
        c.click(*w);
        // Exactly one message per row, so openPort also has to start each round with an empty
        // sink.
        ASSERT_EQ(sink.shown.size(), 1u) << c.name;
        EXPECT_EQ(sink.shown[0].text.toStdString(), c.message) << c.name;
        EXPECT_TRUE(port.written.empty()) << c.name;
        EXPECT_EQ(w->cmdType(), 3) << c.name;
        EXPECT_EQ(w->recLength(), 6) << c.name;
        EXPECT_EQ(w->txtCommand->text(), "01 06 0A 06 00 00 6A 13 ") << c.name;
    }
    // Edges that fit go out.
    openPort();
    // Rounded down these are 255, 254 and 253, and 253 + 2 = 255 is the highest start that still
    // fits.
    w->txtStationID->setText("255.9");
    w->txtFunID->setText("254.5");
    w->txtStartID->setText("253.9");
    w->on_cmdREAD_Click(1);
    // Six bytes in hex with five blanks between them make 17 characters, which leaves the CRC out
    // of the comparison.
    EXPECT_EQ(port.lastOutputHex().substr(0, 17), "FF FE 00 FF 00 01");
}

TEST_F(SendTest, SystemDecimalSeparatorIsAccepted) {
    openPort();
    w->setNumberFormat(NumberFormat{","});
    // With the comma as separator, 0,5 is cut to 0 and register 0 + 2 is read, while 7,632 is sent
    // rounded as 8.
    w->txtStartID->setText("0,5");
    w->txtsetValue(0)->setText("7,632");
    w->on_cmdREAD_Click(1);
    EXPECT_EQ(port.lastOutputHex(), "01 03 00 02 00 01 25 CA");
    w->on_cmdSet_Click(0);
    EXPECT_EQ(port.lastOutputHex(), "01 06 0A 04 00 08 CA 15");
}

}  // namespace
}  // namespace ph::test
