/*
 * Drives the window's address handlers by direct calls and checks the bytes sent, the boxes filled
 * and the messages shown. Replies are fed in through port.receive, and an address taken from one
 * lands in both txtSetID(0) and txtStationID, from where the next data query is framed. Refused
 * input has to leave the port, the shown command and the command type as they were.
 */
#include "support/window_fixture.h"

namespace ph::test {
namespace {

class AddressTest : public WindowTest {};

TEST_F(AddressTest, QueryReplySetsBothAddressBoxes) {
    openPort();
    w->txtState->setPlainText("old");
    w->on_cmdReadAdd_Click();
    EXPECT_EQ(port.lastOutputHex(), "FA 25 02 00 00 01 99 FE");
    EXPECT_EQ(w->txtState->toPlainText(), "");
    EXPECT_EQ(w->frontIndicator(), "imgConnected");
    // Byte 3, counted from zero, already holds address 5 here, yet the box keeps 1 until the sixth
    // byte completes the block.
    port.receive(Bytes("FA 25 02 05 00"));  // threshold 6 is not reached yet
    EXPECT_EQ(w->txtSetID(0)->text(), "1");
    port.receive(Bytes("8C"));
    EXPECT_EQ(w->txtSetID(0)->text(), "5");
    EXPECT_EQ(w->txtStationID->text(), "5");
    // The next data query goes to the new address.
    w->on_comDoOnce_Click();
    EXPECT_EQ(port.lastOutputHex().substr(0, 2), "05");
}

TEST_F(AddressTest, ChangeChecksAndFrames) {
    struct Case {
        const char *current, *target;
        const char* frame;
        const char* message;
    };
    // The first frame byte is the current address, so 100 gives 64, and bytes 4 and 5 carry the
    // target, so 35 gives 00 23. Fractions are cut before the range check: 2.7 is sent as 2, while
    // 0.5 becomes 0 and is refused.
    const Case cases[] = {
        {"1", "2", "01 06 0B 00 00 02 0A 2F", nullptr},
        {"1", "35", "01 06 0B 00 00 23 CA 37", nullptr},
        {"100", "5", "64 06 0B 00 00 05 42 18", nullptr},
        {"1", "2.7", "01 06 0B 00 00 02 0A 2F", nullptr},
        {"x", "y", nullptr, "你输入的原设备地址格式有误!"},
        {"1", "y", nullptr, "你输入的目标设备地址格式有误!"},
        {"1", "36", nullptr, "请指定正确的设备地址，正确值范围为1-35!"},
        {"1", "0", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
        {"1", "0.5", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
        {"1", "-3", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
        {"0.9", "2", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
        {"256", "2", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
        {"1e300", "2", nullptr, "请指定正确的设备地址，正确值范围为1-35"},
    };
    for (const Case& c : cases) {
        openPort();
        // This earlier write leaves a known command text and type 3, which the refused rows below
        // must find unchanged.
        w->on_cmdSet_Click(2);
        port.clearLog();
        w->txtState->setPlainText("kept");
        w->txtSetID(0)->setText(c.current);
        w->txtSetID(1)->setText(c.target);
        w->on_cmdChangeID_Click();
        if (c.frame) {
            EXPECT_EQ(port.lastOutputHex(), c.frame) << c.current << "->" << c.target;
            EXPECT_EQ(w->cmdType(), 5);
            EXPECT_TRUE(sink.shown.empty());
        } else {
            ASSERT_EQ(sink.shown.size(), 1u) << c.current << "->" << c.target;
            EXPECT_EQ(sink.shown[0].text.toStdString(), c.message) << c.current << "->" << c.target;
            EXPECT_TRUE(port.log.empty());
            EXPECT_EQ(w->txtState->toPlainText(), "kept");
            EXPECT_EQ(w->txtCommand->text(), "01 06 0A 06 00 00 6A 13 ");
            EXPECT_EQ(w->cmdType(), 3);
        }
    }
}

TEST_F(AddressTest, TheChangeEchoMovesTheToolToTheNewAddress) {
    openPort();
    w->txtSetID(1)->setText("2");
    w->on_cmdChangeID_Click();
    port.receive(Bytes("01 06 0B 00 00 02 0A 2F"));
    EXPECT_EQ(w->txtSetID(0)->text(), "2");
    EXPECT_EQ(w->txtStationID->text(), "2");
    w->on_comDoOnce_Click();
    EXPECT_EQ(port.lastOutputHex(), "02 03 00 00 00 03 05 F8");

    // An answer that is not the echo keeps byte 3, as does a short block.
    w->txtSetID(0)->setText("2");
    w->txtSetID(1)->setText("3");
    w->on_cmdChangeID_Click();
    // The echo above gave its address from byte 5. This block differs from the frame sent, so byte
    // 3, 09, is taken and not the 03 in byte 5.
    port.receive(Bytes("02 06 0B 09 00 03 00 00"));
    EXPECT_EQ(w->txtStationID->text(), "9");
    w->on_cmdReadAdd_Click();
    port.open = true;
    // Set after the click, which asks for six bytes; with that threshold these three would not be
    // delivered.
    port.rThreshold = 1;
    port.receive(Bytes("FA 25 02"));
    EXPECT_EQ(w->txtStationID->text(), "9");
}

}  // namespace
}  // namespace ph::test
