/*
 * Drives the window through loading, port switch and save over a fake port, and checks the port's
 * state and call log, the widgets, comm.set and the messages shown. Most tests write comm.set
 * before makeWindow, because Load takes port and rate from it, then set combo entries and call the
 * click handlers directly. Combo indexes count from 0, so port entry 2 is COM3 and rate entry 1 is
 * 9600. Faults are switched on in the fake port between steps.
 */
#include <QDir>
#include <QFile>

#include "support/window_fixture.h"

namespace ph::test {
namespace {

class LinkTest : public WindowTest {
protected:
    // Gives a marker text when the file cannot be opened, so a missing file and an empty one
    // compare as different.
    QByteArray savedFile() {
        QFile f(dir.filePath("comm.set"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(LinkTest, LoadOpensTheRememberedPortInTheOrderTheComponentExpects) {
    writeCommSet("3,9600\r\n");
    makeWindow();
    EXPECT_TRUE(port.open);
    EXPECT_EQ(port.commPort, 3);
    EXPECT_EQ(port.settings, "9600,N,8,1");
    EXPECT_EQ(w->Combo1->currentIndex(), 2);
    EXPECT_EQ(w->Combo2->currentIndex(), 1);
    EXPECT_TRUE(w->portReady());
    EXPECT_EQ(w->CommNum, 3);
    EXPECT_EQ(w->CommRate, 9600);
    EXPECT_EQ(w->txtStationID->text(), "1");
    EXPECT_EQ(w->frontIndicator(), "imgConnected");
    // The whole log is compared in order, so an extra, absent or swapped call fails. CommPort and
    // Settings appear twice because the port switch runs inside the load and sets them again
    // before PortOpen=1.
    const std::vector<std::string> expected = {
        "CommPort=3",      "InputMode=1",  "InputLen=0",   "InBufferCount=0", "OutBufferCount=0",
        "SThreshold=0",    "RThreshold=1", "InputMode=1",  "Settings=9600,N,8,1",
        // the nested port switch
        "CommPort=3",      "Settings=9600,N,8,1", "PortOpen=1", "RThreshold=1", "InputMode=1",
    };
    EXPECT_EQ(port.log, expected);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(LinkTest, LoadWithUnusableSettingsComesUpClosedAt9600) {
    struct Case {
        const char* name;
        // nullopt stands for no file at all, an empty QByteArray for a file of zero length.
        std::optional<QByteArray> file;
        int expectRate;
        int rateEntry;
        QString comboText;
    };
    // 38400 is above 32767, the largest signed 16-bit number, and it costs the whole line: port 3
    // is not opened either. With 20,2400 the rate is kept although the list lacks it, so the rate
    // box has no entry selected.
    const Case cases[] = {
        {"missing file", std::nullopt, 9600, 1, "COM4"},
        {"empty file", QByteArray(""), 9600, 1, "COM4"},
        {"corrupt", QByteArray("COM3 at 9600"), 9600, 1, "COM4"},
        {"rate beyond 16 bits", QByteArray("3,38400\r\n"), 9600, 1, "COM4"},
        {"port the component refuses", QByteArray("0,9600\r\n"), 9600, 1, "COM4"},
        {"port not in the list", QByteArray("20,9600\r\n"), 9600, 1, "COM4"},
        {"rate not in the list", QByteArray("20,2400\r\n"), 2400, -1, "COM4"},
    };
    for (const Case& c : cases) {
        // The last row's file and port state are removed before the new window loads.
        QFile::remove(dir.filePath("comm.set"));
        if (c.file) writeCommSet(*c.file);
        port = FakeSerialPort{};
        makeWindow();
        EXPECT_FALSE(port.open) << c.name;
        EXPECT_FALSE(w->portReady()) << c.name;
        EXPECT_EQ(w->CommRate, c.expectRate) << c.name;
        EXPECT_EQ(w->Combo2->currentIndex(), c.rateEntry) << c.name;
        EXPECT_EQ(w->Combo1->currentIndex(), -1) << c.name;
        // The box shows this text although its index is -1, so the text alone does not tell
        // whether a port is selected.
        EXPECT_EQ(w->Combo1->currentText(), c.comboText) << c.name;
        EXPECT_EQ(w->frontIndicator(), "imgNotConnected") << c.name;
        EXPECT_TRUE(sink.shown.empty()) << c.name;
    }
}

TEST_F(LinkTest, RateZeroBecomes9600AndARefusedRateFallsBack) {
    writeCommSet("2,0\r\n");
    makeWindow();
    EXPECT_EQ(port.settings, "9600,N,8,1");
    EXPECT_EQ(w->Combo2->currentIndex(), 1);
    EXPECT_TRUE(port.open);

    port = FakeSerialPort{};
    // Refusing this string sends the rate back to 9600 but, unlike the rate of 0 above, leaves the
    // port closed.
    port.refusedSettings = {"14400,N,8,1"};
    writeCommSet("2,14400\r\n");
    makeWindow();
    EXPECT_FALSE(port.open);
    EXPECT_EQ(w->CommRate, 9600);
    EXPECT_EQ(port.settings, "9600,N,8,1");
}

TEST_F(LinkTest, PortSwitchKeepsTheRateInForce) {
    writeCommSet("1,4800\r\n");
    makeWindow();
    w->Combo2->setCurrentIndex(1);  // 9600 chosen but not saved
    port.clearLog();
    w->Combo1->setCurrentIndex(1);
    w->on_Combo1_Click();
    EXPECT_EQ(port.commPort, 2);
    EXPECT_EQ(port.settings, "4800,N,8,1");
    EXPECT_TRUE(port.open);
    // The old port is closed before CommPort changes, and the settings carry the loaded 4800, not
    // the 9600 merely picked in the box.
    const std::vector<std::string> expected = {"PortOpen=0", "CommPort=2", "Settings=4800,N,8,1",
                                               "PortOpen=1", "RThreshold=1", "InputMode=1"};
    EXPECT_EQ(port.log, expected);
    EXPECT_EQ(w->CommNum, 2);
    EXPECT_EQ(w->CommRate, 4800);

    // A port that cannot be opened still sets PortReady, silently.
    port.openFails = true;
    w->Combo1->setCurrentIndex(4);
    w->on_Combo1_Click();
    EXPECT_FALSE(port.open);
    EXPECT_TRUE(w->portReady());
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(LinkTest, SaveAppliesAndRemembersPortAndRate) {
    writeCommSet("1,9600\r\n");
    makeWindow();
    // Entry 3 is COM4 in the first box and 19200 in the second, hence the saved 4,19200.
    w->Combo1->setCurrentIndex(3);
    w->Combo2->setCurrentIndex(3);
    w->on_cmdCom_Click();
    EXPECT_EQ(savedFile(), "4,19200\r\n");
    EXPECT_EQ(port.commPort, 4);
    EXPECT_EQ(port.settings, "19200,N,8,1");
    EXPECT_TRUE(port.open);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "串口设置保存成功");
    EXPECT_EQ(sink.shown[0].title, "系统提示");
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::None);
}

TEST_F(LinkTest, SaveEdgeCases) {
    // No rate chosen: the first entry is stored.
    writeCommSet("3,2400\r\n");
    // 2400 has no entry, so the rate box stands at -1 and the save falls back to entry 0, which is
    // 4800; port 3 is kept.
    makeWindow();
    w->on_cmdCom_Click();
    EXPECT_EQ(savedFile(), "3,4800\r\n");

    // A port another program holds: saved, reported as saved, left closed.
    sink.clear();
    port.openFails = true;
    w->on_cmdCom_Click();
    EXPECT_EQ(sink.lastText(), "串口设置保存成功");
    EXPECT_TRUE(w->portReady());
    EXPECT_FALSE(port.open);

    // The port still reads open after the close: it is not ours to take.
    sink.clear();
    port.openFails = false;
    // The step before left the fake port closed, so it is set open by hand; closeFails then makes
    // the close have no effect.
    port.open = true;
    port.closeFails = true;
    // With the file gone beforehand, finding it missing afterwards proves that the refused save
    // wrote nothing.
    QFile::remove(dir.filePath("comm.set"));
    w->Combo2->setCurrentIndex(1);
    w->on_cmdCom_Click();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "所选的串行端口已被其他设备所使用!");
    EXPECT_EQ(sink.shown[0].title, "系统信息");
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Warning);
    EXPECT_EQ(savedFile(), "<missing>");
}

TEST_F(LinkTest, SaveWithNoPortSelectedClosesThePort) {
    writeCommSet("1,9600\r\n");
    makeWindow();
    ASSERT_TRUE(port.open);
    w->Combo1->setCurrentIndex(-1);
    w->on_cmdCom_Click();
    EXPECT_FALSE(port.open);
    EXPECT_EQ(sink.lastText(), "请选择端口");
    EXPECT_EQ(sink.shown.back().title, frmMain::kAppTitle);
    EXPECT_TRUE(w->portReady());
    // The remembered port survives: the message takes the place of the save, although the port has
    // been closed.
    EXPECT_EQ(savedFile(), "1,9600\r\n");

    sink.clear();
    // The port box's own handler gives the same message when nothing is selected.
    w->on_Combo1_Click();
    EXPECT_EQ(sink.lastText(), "请选择端口");
}

TEST_F(LinkTest, AFailedSaveIsReportedNotShownAsSuccess) {
    makeWindow();
    // Root ignores permissions, so a directory stands where the file goes.
    ASSERT_TRUE(QDir(dir.path()).mkdir("comm.set"));
    // Without a settings file no port is selected after loading, so one is chosen here; otherwise
    // the save would end at the port message.
    w->Combo1->setCurrentIndex(0);
    w->on_cmdCom_Click();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_TRUE(sink.shown[0].text.startsWith("串口设置保存失败\n")) << sink.shown[0].text.toStdString();
    // More text must follow the line break, so a bare heading without a reason does not pass.
    EXPECT_GT(sink.shown[0].text.size(), QString("串口设置保存失败\n").size());
    EXPECT_EQ(sink.shown[0].title, "系统提示");
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(port.open);  // the link itself was applied
}

}  // namespace
}  // namespace ph::test
