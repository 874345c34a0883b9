/*
 * Drives the query button and the polling loop by calling the window's handlers directly, and
 * judges them by what the fake port was sent, which messages the sink took and what the counters
 * show. A query checks its four inputs before it writes anything. The loop start resets the
 * counters and then sets Timer2, and each tick counts and sends a query as long as the window's
 * port-ready flag is set. A tick that finds the port closed clears that flag, and opening a port
 * sets it again. Only the last test lets the real timer run; the others call the tick themselves.
 */
#include <QElapsedTimer>
#include <QTimer>

#include "support/window_fixture.h"

namespace ph::test {
namespace {

class QueryTest : public WindowTest {};

// Pins the order of the checks as well as their texts: station, function, length and start must be
// numbers, in that order, and the length's range comes last. A row with several bad fields
// therefore expects the message of the first.
TEST_F(QueryTest, ChecksAndTheirMessages) {
    struct Case {
        const char *station, *function, *length, *start;
        const char* message;  // nullptr: sent
    };
    // Fractions in the length fare as their whole part does: 7.9 passes like 7, where rounding to
    // 8 would be refused, and 0.5 is refused like 0.
    const Case cases[] = {
        {"x", "y", "3", "0", "你输入的设备地址格式有误!"},
        {"1", "y", "3", "0", "你输入的功能码格式有误!"},
        {"1", "3", "", "z", "你输入的数据长度格式有误!"},
        {"1", "3", "3", "z", "你输入的起始地址格式有误!"},
        {"1", "3", "8", "z", "你输入的起始地址格式有误!"},  // start is tested before the length range
        {"1", "3", "8", "0", "你输入的数据长度格式有误,正确的值应该为1-7!"},
        {"1", "3", "0", "0", "你输入的数据长度格式有误,正确的值应该为1-7!"},
        {"1", "3", "-1", "0", "你输入的数据长度格式有误,正确的值应该为1-7!"},
        {"1", "3", "0.5", "0", "你输入的数据长度格式有误,正确的值应该为1-7!"},
        {"1", "3", "7", "0", nullptr},
        {"1", "3", " 1 ", "0", nullptr},
        {"1", "3", "7.9", "0", nullptr},
    };
    for (const Case& c : cases) {
        openPort();
        // A refused query must leave the last reply in view; this marker shows whether the box was
        // touched.
        w->txtState->setPlainText("kept");
        w->txtStationID->setText(c.station);
        w->txtFunID->setText(c.function);
        w->txtDataLength->setText(c.length);
        w->txtStartID->setText(c.start);
        w->on_comDoOnce_Click();
        if (c.message) {
            ASSERT_EQ(sink.shown.size(), 1u) << c.length;
            EXPECT_EQ(sink.shown[0].text.toStdString(), c.message);
            EXPECT_EQ(sink.shown[0].icon, MessageIcon::None);
            EXPECT_TRUE(port.written.empty());
            EXPECT_EQ(w->txtState->toPlainText(), "kept");
            EXPECT_EQ(w->cmdText(), "");
        } else {
            EXPECT_TRUE(sink.shown.empty()) << c.length;
            EXPECT_EQ(port.written.size(), 1u);
        }
    }
}

// Covers the limits of the interval and how a fraction becomes milliseconds.
TEST_F(QueryTest, LoopStartChecksTheInterval) {
    struct Case {
        const char* text;
        int interval;  // 0: refused
        const char* message;
    };
    // The range check does not use the rounded value: 49.9 is refused though it would round to 50,
    // and 60000.7 passes and runs at 60001. A half goes to the even neighbour, so 50.5 gives 50
    // and 51.5 gives 52.
    const Case cases[] = {
        {"abc", 0, "你输入的定时时长格式有误，应该为数字，值范围为100-60000!"},
        {"49", 0, "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"},
        {"49.9", 0, "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"},
        {"60001", 0, "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"},
        {"50", 50, nullptr},
        {"60000", 60000, nullptr},
        {"60000.7", 60001, nullptr},
        {"50.5", 50, nullptr},
        {"51.5", 52, nullptr},
    };
    for (const Case& c : cases) {
        openPort();
        // Odd starting values, so that the reset to 1 can be seen.
        w->lblCounter->setText("77");
        w->setEventCount(77);
        w->txtTimerSet->setText(c.text);
        w->on_cmdOneM_Click();
        // Checked for every row: the counters are reset even when the interval is then refused.
        EXPECT_EQ(w->lblCounter->text(), "1") << c.text;
        EXPECT_EQ(w->lblErrCounter->text(), "1") << c.text;
        EXPECT_EQ(w->eventCount(), 1) << c.text;
        if (c.message) {
            ASSERT_EQ(sink.shown.size(), 1u) << c.text;
            EXPECT_EQ(sink.shown[0].text.toStdString(), c.message);
            EXPECT_FALSE(w->Timer2->isActive());
        } else {
            EXPECT_TRUE(w->Timer2->isActive()) << c.text;
            EXPECT_EQ(w->Timer2->interval(), c.interval) << c.text;
        }
        EXPECT_TRUE(port.written.empty()) << "the start itself sends nothing";
    }
}

TEST_F(QueryTest, ARefusedStartKeepsARunningLoop) {
    openPort();
    w->txtTimerSet->setText("200");
    w->on_cmdOneM_Click();
    // Below the minimum of 50, so this start is refused while the loop from the first one is
    // running.
    w->txtTimerSet->setText("10");
    w->on_cmdOneM_Click();
    EXPECT_TRUE(w->Timer2->isActive());
    EXPECT_EQ(w->Timer2->interval(), 200);
    w->on_cmdStopOnce_Click();
    EXPECT_FALSE(w->Timer2->isActive());
}

TEST_F(QueryTest, TickCountsSendsAndWraps) {
    openPort();
    w->on_cmdOneM_Click();
    w->on_Timer2_Timer();
    EXPECT_EQ(w->lblCounter->text(), "2");
    EXPECT_EQ(port.written.size(), 1u);

    // A length that is no number becomes 1 on a tick, and the tick sends.
    w->txtDataLength->setText("abc");
    w->on_Timer2_Timer();
    EXPECT_EQ(w->txtDataLength->text(), "1");
    // The 00 01 before the two check bytes is the replaced length.
    EXPECT_EQ(port.lastOutputHex(), "01 03 00 00 00 01 84 0A");
    EXPECT_TRUE(sink.shown.empty());

    // The wrap is tested before the count goes up: 65536 falls to 0 and the tick makes it 1, while
    // 65535 is not over the limit yet and still reaches 65536.
    w->lblCounter->setText("65536");
    w->on_Timer2_Timer();
    EXPECT_EQ(w->lblCounter->text(), "1");
    w->lblCounter->setText("65535");
    w->on_Timer2_Timer();
    EXPECT_EQ(w->lblCounter->text(), "65536");
}

TEST_F(QueryTest, ClosedPortStopsSendingUntilAPortOpens) {
    openPort();
    w->on_cmdOneM_Click();
    // Closes the port behind the window's back: its ready flag stays set until a tick tries to
    // send.
    port.open = false;
    w->on_Timer2_Timer();  // reports once and clears PortReady
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_FALSE(w->portReady());
    // The tick that found the port closed was still counted; the five after it neither count nor
    // report.
    EXPECT_EQ(w->lblCounter->text(), "2");
    for (int i = 0; i < 5; ++i) w->on_Timer2_Timer();
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(w->lblCounter->text(), "2");
    w->lblCounter->setText("65536");
    w->on_Timer2_Timer();
    // The wrap runs without a ready port too, but the step up does not, so the result is 0 and not
    // 1.
    EXPECT_EQ(w->lblCounter->text(), "0");
    EXPECT_TRUE(w->Timer2->isActive());

    // The timer never stopped, so choosing a port is all it takes to resume; the count goes on
    // from 0.
    w->Combo1->setCurrentIndex(0);
    w->on_Combo1_Click();
    w->on_Timer2_Timer();
    EXPECT_EQ(w->lblCounter->text(), "1");
    EXPECT_EQ(port.written.size(), 1u);
}

// A tick that arrives while another tick's message is open must do nothing. Otherwise each would
// open a further box, whose open time brings ticks again, without end.
TEST_F(QueryTest, TicksWhileABoxIsOpenArePassedOver) {
    openPort();
    w->on_cmdOneM_Click();
    // A bad station makes the next tick show a message, during which the hook below runs.
    w->txtStationID->setText("bad");
    int nested = 0;
    sink.whileOpen = [&](const MessageBoxContent&) {
        // A modal box runs the event loop: the timer keeps ticking.
        for (int i = 0; i < 3; ++i) {
            w->on_Timer2_Timer();
            ++nested;
        }
    };
    w->on_Timer2_Timer();
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(sink.shown.size(), 1u);
    // Only the outer tick was counted: 1 from the start, plus one.
    EXPECT_EQ(w->lblCounter->text(), "2");
    EXPECT_TRUE(w->Timer2->isActive());
}

TEST_F(QueryTest, ARealLoopCountsPollsAndRepliesAndStopsCleanly) {
    openPort();
    // Puts the fake port's deliveries on the event loop, so that a reply comes in a later turn, as
    // from a real line.
    port.schedule = [](std::function<void()> f) { QTimer::singleShot(0, f); };
    const std::vector<std::uint8_t> reply = Bytes("01 03 06 02 BC FF 9C 00 0A 00 00");
    w->txtTimerSet->setText("50");
    w->on_cmdOneM_Click();
    QElapsedTimer deadline;
    deadline.start();
    while (port.written.size() < 10 && deadline.elapsed() < 20000) {
        // Refilled in every round so that no poll goes unanswered; a missing reply would break the
        // equality checked below. The deadline ends the loop if the timer does not fire.
        port.autoReplies.assign(20, reply);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    w->on_cmdStopOnce_Click();
    // Gives a reply still under way time to be counted before the totals are compared.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_GE(port.written.size(), 10u);
    const int polls = w->lblCounter->text().toInt();
    // Counters both start at 1: one reply per poll keeps them equal.
    EXPECT_EQ(polls, static_cast<int>(port.written.size()) + 1);
    EXPECT_EQ(w->eventCount(), polls);
    EXPECT_EQ(w->txtValue(0)->text(), "7.00");
    // Taken after the stop, so a higher count below would be a tick that outlived it.
    const auto sent = port.written.size();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 60);
    EXPECT_EQ(port.written.size(), sent);
}

}  // namespace
}  // namespace ph::test
