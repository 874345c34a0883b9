/*
 * Follows the serial link through its life in the window: Load reads port and rate from comm.set,
 * a click on Combo1 switches the port, and cmdCom applies and stores both. A fake port logs each
 * property assignment in order and can be told to refuse settings, opening or closing, while the
 * sink collects the messages. The later tests put links, special files, a full disk and a
 * read-only one under comm.set. Settings files must be in place before the window is made, because
 * Load runs as part of that.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "support/private_tmpfs.h"
#include "support/pty_pair.h"
#include "support/watchdog.h"
#include "support/window_fixture.h"

namespace ph::test {
namespace {

class LinkTest : public WindowTest {
protected:
    QByteArray savedFile() { return Content(dir.filePath("comm.set")); }

    // The marker keeps a file that is absent or cannot be opened apart from one that is empty.
    // QFile follows symbolic links, so equal content alone does not show that the path is a plain
    // file.
    static QByteArray Content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The window as the program starts it on another folder.
    void loadIn(const QString& folder) {
        // The old window goes first so that nothing its teardown does can reach the new port state
        // or sink. Without this line, make_unique would build the new window before the assignment
        // destroyed the old one.
        w.reset();
        port = FakeSerialPort{};
        sink.clear();
        w = std::make_unique<frmMain>(port, sink, folder);
        w->Load();
    }

    // The state Load falls back to when it can use nothing from the file. It is silent: the user
    // gets no message, and no port is selected in the list.
    void expectClosedAt9600(const char* what) {
        EXPECT_FALSE(port.open) << what;
        EXPECT_FALSE(w->portReady()) << what;
        EXPECT_EQ(w->CommRate, 9600) << what;
        EXPECT_EQ(port.settings, "9600,N,8,1") << what;
        EXPECT_EQ(w->Combo1->currentIndex(), -1) << what;
        EXPECT_TRUE(sink.shown.empty()) << what;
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
    // The whole log is compared, so an added, dropped or reordered assignment fails. The settings
    // appear twice because selecting the port runs the switch inside Load. No PortOpen=0 comes
    // first, as it does in a later switch, since the port is still closed here.
    const std::vector<std::string> expected = {
        "CommPort=3",      "InputMode=1",  "InputLen=0",   "InBufferCount=0", "OutBufferCount=0",
        "SThreshold=0",    "RThreshold=1", "InputMode=1",  "Settings=9600,N,8,1",
        // the nested port switch
        "CommPort=3",      "Settings=9600,N,8,1", "PortOpen=1", "RThreshold=1", "InputMode=1",
    };
    EXPECT_EQ(port.log, expected);
    EXPECT_TRUE(sink.shown.empty());

    // The ends of both lists are entries like any other.
    struct Edge {
        // Port entries are the number less one, so 16 maps to 15. The rates 4800, 9600, 14400 and
        // 19200 are entries 0 to 3.
        const char* file;
        int port, rate, portEntry, rateEntry;
    };
    const Edge edges[] = {
        {"16,9600\r\n", 16, 9600, 15, 1},
        {"1,19200\r\n", 1, 19200, 0, 3},
        {"1,4800\r\n", 1, 4800, 0, 0},
    };
    for (const Edge& e : edges) {
        w.reset();
        port = FakeSerialPort{};
        writeCommSet(e.file);
        makeWindow();
        EXPECT_TRUE(port.open) << e.file;
        EXPECT_EQ(port.commPort, e.port) << e.file;
        EXPECT_EQ(port.settings, std::to_string(e.rate) + ",N,8,1") << e.file;
        EXPECT_EQ(w->Combo1->currentIndex(), e.portEntry) << e.file;
        EXPECT_EQ(w->Combo2->currentIndex(), e.rateEntry) << e.file;
        EXPECT_TRUE(w->portReady()) << e.file;
    }
}

TEST_F(LinkTest, LoadWithUnusableSettingsComesUpClosedAt9600) {
    struct Case {
        const char* name;
        // nullopt means no file at all, which is a different row from a file of zero bytes.
        std::optional<QByteArray> file;
        int expectRate;
        int rateEntry;
        QString comboText;
    };
    // 38400 does not fit a signed 16-bit number, whose limit is 32767, so the whole line is
    // dropped and 9600 applies. In the last row the port is unusable but 2400 is readable: it
    // stays in force, and with no such entry Combo2 has no selection.
    const Case cases[] = {
        {"missing file", std::nullopt, 9600, 1, "COM4"},
        {"empty file", QByteArray(""), 9600, 1, "COM4"},
        {"corrupt", QByteArray("COM3 at 9600"), 9600, 1, "COM4"},
        {"rate beyond 16 bits", QByteArray("3,38400\r\n"), 9600, 1, "COM4"},
        {"port the component refuses", QByteArray("0,9600\r\n"), 9600, 1, "COM4"},
        {"port not in the list", QByteArray("20,9600\r\n"), 9600, 1, "COM4"},
        {"port past the last entry", QByteArray("17,9600\r\n"), 9600, 1, "COM4"},
        {"rate not in the list", QByteArray("20,2400\r\n"), 2400, -1, "COM4"},
    };
    for (const Case& c : cases) {
        // Removed for each row, or the missing-file row could find a file left by an earlier one.
        QFile::remove(dir.filePath("comm.set"));
        if (c.file) writeCommSet(*c.file);
        port = FakeSerialPort{};
        makeWindow();
        EXPECT_FALSE(port.open) << c.name;
        EXPECT_FALSE(w->portReady()) << c.name;
        EXPECT_EQ(w->CommRate, c.expectRate) << c.name;
        EXPECT_EQ(w->Combo2->currentIndex(), c.rateEntry) << c.name;
        EXPECT_EQ(w->Combo1->currentIndex(), -1) << c.name;
        EXPECT_EQ(w->Combo1->currentText(), c.comboText) << c.name;
        EXPECT_EQ(w->frontIndicator(), "imgNotConnected") << c.name;
        EXPECT_TRUE(sink.shown.empty()) << c.name;
    }
}

TEST_F(LinkTest, RateZeroBecomes9600AndARefusedRateFallsBack) {
    // A rate of zero is replaced by 9600 and the port still opens, unlike the refused rate below,
    // which also ends at 9600 but leaves the port closed.
    writeCommSet("2,0\r\n");
    makeWindow();
    EXPECT_EQ(port.settings, "9600,N,8,1");
    EXPECT_EQ(w->Combo2->currentIndex(), 1);
    EXPECT_TRUE(port.open);

    port = FakeSerialPort{};
    // 14400 is in the list, so this refusal comes from the port and not from the lookup. It has to
    // be set on the new fake before the window loads.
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
    // The switch must use 4800, the rate in force, and not this choice, which takes effect on a
    // save.
    w->Combo2->setCurrentIndex(1);  // 9600 chosen but not saved
    port.clearLog();
    w->Combo1->setCurrentIndex(1);
    // The handler is called by hand. The log below holds exactly one switch, so changing the index
    // has not started one of its own.
    w->on_Combo1_Click();
    EXPECT_EQ(port.commPort, 2);
    EXPECT_EQ(port.settings, "4800,N,8,1");
    EXPECT_TRUE(port.open);
    // An open port is closed before its number changes, and number and settings are in place
    // before it opens again.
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
    // portReady does not mean open: it is true here while port.open is false, so code that needs a
    // working link has to look at the port.
    EXPECT_TRUE(w->portReady());
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(LinkTest, SaveAppliesAndRemembersPortAndRate) {
    writeCommSet("1,9600\r\n");
    makeWindow();
    w->Combo1->setCurrentIndex(3);
    w->Combo2->setCurrentIndex(3);
    w->on_cmdCom_Click();
    // Index 3 is COM4 in one list and 19200 in the other; the file holds the number and the rate,
    // not the indexes.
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
    makeWindow();
    // 2400 is not in the list, so Combo2 has no selection, and the save stores 4800 in place of
    // the rate that was loaded.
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
    // The failed opening above left the port closed, so it is marked open again to give the close
    // something to fail on.
    port.open = true;
    port.closeFails = true;
    // With the old file gone, the missing marker at the end proves that this save wrote nothing.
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
    // With no port selected the save still closes the open one, then asks for a choice and leaves
    // the stored file alone.
    w->Combo1->setCurrentIndex(-1);
    w->on_cmdCom_Click();
    EXPECT_FALSE(port.open);
    EXPECT_EQ(sink.lastText(), "请选择端口");
    EXPECT_EQ(sink.shown.back().title, frmMain::kAppTitle);
    EXPECT_TRUE(w->portReady());
    EXPECT_EQ(savedFile(), "1,9600\r\n");

    // Both handlers give the same message, so the first one is cleared to show that the second
    // call produced its own.
    sink.clear();
    w->on_Combo1_Click();
    EXPECT_EQ(sink.lastText(), "请选择端口");
}

TEST_F(LinkTest, AFailedSaveIsReportedNotShownAsSuccess) {
    makeWindow();
    // Root ignores permissions, so a directory stands where the file goes.
    ASSERT_TRUE(QDir(dir.path()).mkdir("comm.set"));
    w->Combo1->setCurrentIndex(0);
    w->on_cmdCom_Click();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_TRUE(sink.shown[0].text.startsWith("串口设置保存失败\n")) << sink.shown[0].text.toStdString();
    // The text must go on after the line break, which means a reason follows. Its wording is left
    // open here and checked in the test on a refusing disk.
    EXPECT_GT(sink.shown[0].text.size(), QString("串口设置保存失败\n").size());
    EXPECT_EQ(sink.shown[0].title, "系统提示");
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(port.open);  // the link itself was applied
}

// Whatever stands at comm.set, the Load never blocks and never reads more
// than a settings file, and a save puts a plain file of its own there
// without writing through a link.
TEST_F(LinkTest, LinksAndSpecialFilesAtCommSetAreNeverReadBlockingOrWrittenThrough) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString outsideFile = outside.filePath("operator.conf");
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    struct Case {
        const char* what;
        // An empty string selects the FIFO, since a link needs a target.
        QString linkTo;          // a symbolic link to this, else a FIFO
        const char* outsideHas;  // what outsideFile holds (nullptr: absent)
        bool opens;              // the Load takes COM3 from it
    };
    const Case cases[] = {
        {"link to a file outside the folder", outsideFile, "3,9600\r\n", true},
        {"dangling link", outsideFile, nullptr, false},
        {"FIFO", QString(), nullptr, false},
        {"link to a pseudo-terminal", QString::fromStdString(pty.slavePath()), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.reset();
        const QString path = dir.filePath("comm.set");
        // Removing a path that is a symbolic link deletes the link and not what it points to, so
        // the outside file needs a removal of its own.
        QFile::remove(path);
        QFile::remove(outsideFile);
        if (c.outsideHas) {
            QFile f(outsideFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.outsideHas);
        }
        if (c.linkTo.isEmpty()) {
            // Opening a FIFO for reading normally blocks until a writer appears, and none comes
            // here, so a plain open in Load would hang.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << std::strerror(errno);
        } else {
            ASSERT_TRUE(QFile::link(c.linkTo, path));
        }

        {
            // The braces end the watchdog's scope right after the Load, so the save gets one of
            // its own with its own text.
            const test::Watchdog watchdog(std::string("the Load with a ") + c.what + " at comm.set");
            loadIn(dir.path());
        }
        // A link to an ordinary file is followed when reading, and COM3 is taken from it. The
        // other three give no settings, so the window comes up closed.
        if (c.opens) {
            EXPECT_TRUE(port.open);
            EXPECT_EQ(port.commPort, 3);
        } else {
            expectClosedAt9600(c.what);
        }

        w->Combo1->setCurrentIndex(3);
        w->Combo2->setCurrentIndex(3);
        {
            const test::Watchdog watchdog(std::string("a save over a ") + c.what);
            w->on_cmdCom_Click();
        }
        EXPECT_EQ(sink.lastText(), "串口设置保存成功");
        const QFileInfo saved(path);
        // isFile looks through a link at its target, so isSymLink is asked as well; otherwise a
        // link to a plain file would pass.
        EXPECT_TRUE(saved.isFile() && !saved.isSymLink()) << "comm.set is a plain file of its own now";
        EXPECT_EQ(savedFile(), "4,19200\r\n");
        if (c.outsideHas) EXPECT_EQ(Content(outsideFile), QByteArray(c.outsideHas)) << "the link's target is untouched";
        else EXPECT_FALSE(QFileInfo::exists(outsideFile)) << "the dangling link's target was created";
    }
    // The terminal was a link target in the last row, so a save written through the link would
    // have turned up here.
    EXPECT_TRUE(pty.readAvailable().empty()) << "nothing reached the terminal";
}

// A save on a real filesystem that takes no new file, full or read-only:
// the port switch the save made stands, the old file stays byte for byte,
// nothing is left behind, and the box gives the system's reason.
TEST_F(LinkTest, ASaveTheDiskRefusesKeepsTheOldFileAndSaysWhy) {
    struct Case {
        const char* what;
        bool readOnly;  // else full
        int error;
    };
    const Case cases[] = {{"no space left", false, ENOSPC}, {"read-only", true, EROFS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept to 16 KiB so that the filler has little to write before the space runs out.
        test::PrivateTmpfs fs(16 * 1024);
        if (!fs.ok()) {
            // Where the mount is not possible a developer's run is skipped, but in CI it fails, so
            // that the coverage cannot vanish unnoticed.
            if (test::InCi()) FAIL() << "a private tmpfs is needed and could not be mounted: " << fs.error();
            GTEST_SKIP() << "skipped: a private tmpfs could not be mounted here (" << fs.error()
                         << "); run as root, or where unshare(CLONE_NEWNS) is allowed";
        }
        const QString folder = QString::fromStdString(fs.path());
        const QString path = folder + "/comm.set";
        {
            // The block closes the file before the next step. That flushes the eight bytes while
            // there is still room, and a remount to read-only is refused while a file is open for
            // writing.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write("1,9600\r\n"), 8);
        }
        if (c.readOnly) ASSERT_TRUE(fs.remountReadOnly());
        else ASSERT_TRUE(fs.fill("filler"));
        const auto entries = [&] {
            // Hidden and system entries are listed too, because a temporary file may start with a
            // dot and would not show up otherwise.
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        // Taken once the disk is full or read-only, so the filler is in both lists and does not
        // count as a leftover.
        const QStringList before = entries();

        loadIn(folder);
        ASSERT_TRUE(port.open);
        w->Combo1->setCurrentIndex(3);
        w->Combo2->setCurrentIndex(3);
        w->on_cmdCom_Click();

        ASSERT_EQ(sink.shown.size(), 1u);
        // The reason is built with strerror from the expected error code, so it matches the
        // system's own wording without being spelled out here.
        EXPECT_EQ(sink.shown[0].text.toStdString(), "串口设置保存失败\n" + std::string(std::strerror(c.error)));
        EXPECT_EQ(sink.shown[0].title, "系统提示");
        EXPECT_EQ(sink.shown[0].icon, MessageIcon::Warning);
        // The failed write does not undo the switch: the port runs on COM4 at 19200 while the file
        // still names COM1 at 9600.
        EXPECT_TRUE(port.open);
        EXPECT_EQ(port.commPort, 4);
        EXPECT_EQ(port.settings, "19200,N,8,1");
        EXPECT_EQ(Content(path), QByteArray("1,9600\r\n"));
        EXPECT_EQ(entries(), before) << "no temporary file is left behind";
        // The window belongs to the fixture and would outlive fs, which ends with this pass of the
        // loop, so it is destroyed while its folder still exists.
        w.reset();
    }
}

}  // namespace
}  // namespace ph::test
