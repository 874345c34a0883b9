#include <limits>

#include "support/window_fixture.h"

namespace ph::test {
namespace {

class ReplyTest : public WindowTest {};

TEST_F(ReplyTest, DataReplyIsShownDecodedAndTurnsTheIndicatorGreen) {
    openPort();
    w->on_comDoOnce_Click();
    w->setEventCount(0);
    port.clearLog();
    port.receive(Bytes("01 03 06 02 BC FF 9C 00 0A 12 34"));
    EXPECT_EQ(w->lblErrCounter->text(), "1");
    EXPECT_EQ(w->txtState->toPlainText(), " 01 03 06 02 BC FF 9C 00 0A 12 34");
    EXPECT_EQ(w->txtValue(0)->text(), "7.00");
    EXPECT_EQ(w->txtValue(1)->text(), "-100");
    EXPECT_EQ(w->txtValue(2)->text(), "10");
    EXPECT_EQ(w->frontIndicator(), "imgConnected");
    EXPECT_EQ(port.log, (std::vector<std::string>{"Input", "InBufferCount=0"}));

    // One register changes only the pH box.
    w->txtDataLength->setText("1");
    w->on_comDoOnce_Click();
    port.receive(Bytes("01 03 02 00 05 00 00"));
    EXPECT_EQ(w->txtValue(0)->text(), "0.05");
    EXPECT_EQ(w->txtValue(1)->text(), "-100");
}

TEST_F(ReplyTest, OtherEventsOnlyCount) {
    openPort();
    w->on_comDoOnce_Click();
    w->txtState->setPlainText("kept");
    port.clearLog();
    port.raiseEvent(comEventFrame);
    port.raiseEvent(comEventDeviceLost);
    EXPECT_EQ(w->eventCount(), 2);
    EXPECT_EQ(w->lblErrCounter->text(), "2");
    EXPECT_EQ(w->txtState->toPlainText(), "kept");
    EXPECT_EQ(w->frontIndicator(), "ImgYellow");
    EXPECT_TRUE(port.log.empty());
}

TEST_F(ReplyTest, EventCountStopsAtItsLargestValue) {
    openPort();
    w->setEventCount(std::numeric_limits<std::int32_t>::max() - 1);
    port.raiseEvent(comEventFrame);
    port.raiseEvent(comEventFrame);
    EXPECT_EQ(w->eventCount(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(w->lblErrCounter->text(), "2147483647");
}

TEST_F(ReplyTest, TheRecordInForceDecidesWhereAReplyGoes) {
    openPort();
    // Two reads in quick succession: the first reply goes where the
    // second read points.
    w->on_cmdREAD_Click(1);
    w->on_cmdREADS_Click();
    port.receive(Bytes("01 03 02 05 F8 00 00"));
    EXPECT_EQ(w->txtsetValue(0)->text(), "1528");
    EXPECT_EQ(w->txtsetValueH->text(), "1528");  // unchanged initial text
    // A repeated reply is decoded again by the same record.
    port.receive(Bytes("01 03 02 FF FF 00 00"));
    EXPECT_EQ(w->txtsetValue(0)->text(), "-1");
    // The start address is read when the reply comes.
    w->on_comDoOnce_Click();
    w->txtStartID->setText("not a number");
    port.receive(Bytes("01 03 06 00 01 00 02 00 03 00 00"));
    EXPECT_EQ(w->txtValue(0)->text(), "0.01");
    // Bytes before any request are shown and turn the indicator green.
}

TEST_F(ReplyTest, BeforeAnyRequestBytesAreOnlyShown) {
    openPort();
    port.receive(Bytes("01"));  // threshold 1 after the port opened
    EXPECT_EQ(w->txtState->toPlainText(), " 01");
    EXPECT_EQ(w->frontIndicator(), "imgConnected");
    EXPECT_EQ(w->txtValue(0)->text(), "0");
    // An event whose read yields nothing: empty text, nothing decoded.
    w->on_comDoOnce_Click();
    port.event = comEvReceive;
    w->on_MSComm1_OnComm();
    EXPECT_EQ(w->txtState->toPlainText(), "");
}

}  // namespace
}  // namespace ph::test
