/*
 * Checks the calibration side of the window: computing two coefficients from the measured points,
 * writing parameters to the device and reading values back. The computed numbers land in the same
 * txtsetValue boxes that on_cmdSet_Click later reads, so the range check happens at the write and
 * not at the calculation. Replies to reads go to the box of the button clicked, whereas the reply
 * to a write changes no box.
 */
#include "support/window_fixture.h"

namespace ph::test {
namespace {

class CalibrationTest : public WindowTest {};

TEST_F(CalibrationTest, CoefficientsFillBothBoxesOrNeither) {
    openPort();
    // The expected numbers fit voltage / (pH - 7) * 10 with the fraction cut: 1528 / 2.18 * 10 =
    // 7009.17 and -2418 / -2.99 * 10 = 8086.96. A pH of 7 makes the divisor zero, which is the
    // refusal tested next.
    w->on_cmdCuaF_Click();
    EXPECT_EQ(w->txtsetValue(0)->text(), "7009");
    EXPECT_EQ(w->txtsetValue(1)->text(), "8086");
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(sink.shown.empty());

    w->txtVH->setText("7");
    w->txtsetValue(0)->setText("a");
    w->txtsetValue(1)->setText("b");
    w->on_cmdCuaF_Click();
    EXPECT_EQ(sink.lastText(), "你输入的值有误!");
    EXPECT_EQ(w->txtsetValue(0)->text(), "a");
    EXPECT_EQ(w->txtsetValue(1)->text(), "b");

    // A result too big for a write is shown, and the write refuses it.
    sink.clear();
    // Both refusals use the same text, so the sink had to be emptied for the later check to prove
    // that the write refused.
    w->txtVH->setText("7.0001");
    w->on_cmdCuaF_Click();
    EXPECT_EQ(w->txtsetValue(0)->text(), "152800000");
    w->on_cmdSet_Click(0);
    EXPECT_EQ(sink.lastText(), "你输入的值有误!");
    EXPECT_TRUE(port.written.empty());
}

TEST_F(CalibrationTest, ParameterWrites) {
    struct Case {
        int index;
        const char* text;
        const char* frame;  // nullptr: refused with the value message
    };
    // Indexes 0 to 2 write registers 0A 04 to 0A 06. Values are rounded, 7.632 to 8, and negatives
    // go out as 16-bit two's complement: -5479 is 65536 - 5479 = 60057, or EA 99. So -1 and 65535
    // share the word FF FF.
    const Case cases[] = {
        {0, "7.632", "01 06 0A 04 00 08 CA 15"}, {1, "-5479", "01 06 0A 05 EA 99 15 19"},
        {2, "0", "01 06 0A 06 00 00 6A 13"},     {0, "7009", "01 06 0A 04 1B 61 00 CB"},
        {1, "8086", "01 06 0A 05 1F 96 12 4D"},  {0, "65535", "01 06 0A 04 FF FF CA 63"},
        {0, "-1", "01 06 0A 04 FF FF CA 63"},    {0, "-65535", "01 06 0A 04 00 01 0A 13"},
        {0, "65535.001", "01 06 0A 04 FF FF CA 63"}, {2, "-0.5", "01 06 0A 06 00 00 6A 13"},
        {0, "65536", nullptr}, {0, "-65536", nullptr}, {0, "70000", nullptr}, {0, "65535.3", nullptr},
        {1, "abc", nullptr},   {2, "", nullptr},       {2, "1e39", nullptr},
    };
    for (const Case& c : cases) {
        openPort();
        w->on_cmdReadAdd_Click();  // a record to keep when refused
        port.clearLog();
        w->txtState->setPlainText("kept");
        w->txtsetValue(c.index)->setText(c.text);
        w->on_cmdSet_Click(c.index);
        if (c.frame) {
            EXPECT_EQ(port.lastOutputHex(), c.frame) << c.text;
            EXPECT_EQ(w->cmdType(), 3);
            EXPECT_TRUE(sink.shown.empty()) << c.text;
        } else {
            ASSERT_EQ(sink.shown.size(), 1u) << c.text;
            EXPECT_EQ(sink.shown[0].text, "你输入的值有误!");
            EXPECT_TRUE(port.log.empty()) << c.text;
            EXPECT_EQ(w->cmdType(), 5);
            EXPECT_EQ(w->txtState->toPlainText(), "kept");
            EXPECT_EQ(w->txtCommand->text(), "FA 25 02 00 00 01 99 FE ");
        }
    }
}

TEST_F(CalibrationTest, ReadRepliesLandInTheirBoxes) {
    struct Case {
        std::function<void(frmMain&)> click;
        // Both callbacks take the window as an argument because the table is built before openPort
        // runs for a row.
        QLineEdit* (*box)(frmMain&);
    };
    const Case cases[] = {
        {[](frmMain& m) { m.on_cmdREAD_Click(1); }, [](frmMain& m) { return m.txtsetValueH; }},
        {[](frmMain& m) { m.on_cmdREAD_Click(2); }, [](frmMain& m) { return m.txtsetValueL; }},
        {[](frmMain& m) { m.on_cmdREADS_Click(); }, [](frmMain& m) { return m.txtsetValue(0); }},
        {[](frmMain& m) { m.on_CmdReadV0_Click(); }, [](frmMain& m) { return m.txtsetValue(1); }},
        {[](frmMain& m) { m.on_CmdReadVOFF_Click(); }, [](frmMain& m) { return m.txtsetValue(2); }},
    };
    for (const Case& c : cases) {
        openPort();
        c.click(*w);
        // F6 8E is 63118, read as signed: 63118 - 65536 = -2418.
        port.receive(Bytes("01 03 02 F6 8E 00 00"));
        EXPECT_EQ(c.box(*w)->text(), "-2418");
        EXPECT_EQ(w->frontIndicator(), "imgConnected");
    }
    // The reply to a write is only shown.
    openPort();
    w->on_cmdSet_Click(0);
    // The word written was 8, but the box keeps the typed 7.632.
    port.receive(Bytes("01 06 0A 04 00 08 CA 15"));
    EXPECT_EQ(w->txtState->toPlainText(), " 01 06 0A 04 00 08 CA 15");
    EXPECT_EQ(w->txtsetValue(0)->text(), "7.632");
}

}  // namespace
}  // namespace ph::test
