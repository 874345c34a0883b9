/*
 * Drives the window and its serial port over pseudo-terminals, to check that switching ports leaks
 * no descriptors and that a lost adapter can be opened again. The fixture links two pty pairs as
 * COM1 and COM2 in a temporary folder, where the port looks names up. Each test calls Load first,
 * then the window's handlers directly, and judges the result by the port's state, the recorded
 * messages and what a second port object or the pty's other end sees.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <dirent.h>

#include "link/port/qt_serial_port.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::test {
namespace {

// The count takes in "." and ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

class LinkStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(com1.ok() && com2.ok());
        ASSERT_TRUE(com1.linkAs(dir.path().toStdString(), 1));
        ASSERT_TRUE(com2.linkAs(dir.path().toStdString(), 2));
    }
    // Another program opening the port the window just left.
    bool otherProgramCanOpen(int n) {
        // The probe must end with this call, because the window opens the same port in the next
        // iteration.
        QtSerialPort other(dir.path().toStdString());
        other.setCommPort(static_cast<std::int16_t>(n));
        return other.setPortOpen(true);
    }

    QTemporaryDir dir;
    PtyPair com1, com2;
    RecordingMessageSink sink;
};

TEST_F(LinkStressTest, SwitchingAndSavingWhilePollingReleasesEveryPort) {
    QtSerialPort port(dir.path().toStdString());
    frmMain w(port, sink, dir.path());
    w.Load();
    w.txtTimerSet->setText("50");
    w.on_cmdOneM_Click();

    // Taken after Load and the first poll setup, so whatever they opened belongs to the baseline.
    const int fdsBefore = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        // Even i picks COM1 and odd i COM2, and 3 - target is the other one: i = 1 gives target 2
        // and probes COM1.
        const int target = 1 + i % 2;
        w.Combo1->setCurrentIndex(target - 1);
        if (i % 2) {
            w.on_cmdCom_Click();
        } else {
            w.on_Combo1_Click();
        }
        ASSERT_TRUE(port.PortOpen()) << i;
        ASSERT_TRUE(otherProgramCanOpen(3 - target)) << "iteration " << i << " kept COM" << 3 - target;
        if (i % 50 == 0) {
            w.on_Timer2_Timer();
            QCoreApplication::processEvents();
            com1.readAvailable();
            com2.readAvailable();
        }
    }
    EXPECT_TRUE(w.Timer2->isActive());
    EXPECT_LE(OpenDescriptors(), fdsBefore + 2);
    // Only the odd iterations save through on_cmdCom_Click, one box each: 500 of the 1000.
    EXPECT_EQ(sink.shown.size(), 500u);
    for (const auto& box : sink.shown) ASSERT_EQ(box.text, "串口设置保存成功");
}

TEST_F(LinkStressTest, AnAdapterThatComesBackIsOpenedByTheNextSwitch) {
    QtSerialPort port(dir.path().toStdString());
    frmMain w(port, sink, dir.path());
    w.Load();
    w.Combo1->setCurrentIndex(1);
    w.on_Combo1_Click();
    ASSERT_TRUE(port.PortOpen());
    const auto eventsBefore = w.eventCount();

    com2.closeMaster();  // unplugged
    ASSERT_TRUE(WaitFor([&] { return !port.PortOpen(); }));
    EXPECT_EQ(w.eventCount(), eventsBefore + 1);
    w.on_comDoOnce_Click();
    EXPECT_EQ(sink.lastText(), "打开串口出错，请确定串口是否已被占用");
    EXPECT_FALSE(w.portReady());

    PtyPair replugged;  // same name, new device
    ASSERT_TRUE(replugged.linkAs(dir.path().toStdString(), 2));
    // The combo still stands at COM2, so the handler has to reopen a port whose number has not
    // changed.
    w.on_Combo1_Click();
    ASSERT_TRUE(port.PortOpen());
    EXPECT_TRUE(w.portReady());
    w.on_comDoOnce_Click();
    std::vector<unsigned char> seen;
    ASSERT_TRUE(WaitFor([&] {
        auto more = replugged.readAvailable();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= 8;
    }));
    EXPECT_EQ(seen.front(), 0x01);
}

}  // namespace
}  // namespace ph::test
