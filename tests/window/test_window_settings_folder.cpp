// The save of an installed copy: its settings folder does not exist until
// the first save makes it, and a folder that cannot be made is reported
// like a file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/fake_serial_port.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::test {
namespace {

struct SaveInto {
    QTemporaryDir dir;
    FakeSerialPort port;
    RecordingMessageSink sink;

    void save(const QString& folder) {
        frmMain w(port, sink, folder);
        w.Load();
        w.Combo1->setCurrentIndex(2);
        w.Combo2->setCurrentIndex(1);
        w.on_cmdCom_Click();
    }
};

TEST(SettingsFolderSave, FirstSaveCreatesTheFolderPrivately) {
    SaveInto t;
    const QString folder = t.dir.filePath("config/ph-sensor-tool");
    t.save(folder);
    ASSERT_EQ(t.sink.shown.size(), 1u);
    EXPECT_EQ(t.sink.lastText(), "串口设置保存成功");
    QFile f(folder + "/comm.set");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "3,9600\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsFolderSave, AFolderThatCannotBeMadeIsReported) {
    SaveInto t;
    // Root may write anywhere, so a file stands where a folder must go.
    QFile blocker(t.dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    t.save(t.dir.filePath("config/ph-sensor-tool"));
    ASSERT_EQ(t.sink.shown.size(), 1u);
    const auto& box = t.sink.shown[0];
    EXPECT_TRUE(box.text.startsWith("串口设置保存失败\n")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("Not a directory") || box.text.contains("not a folder")) << box.text.toStdString();
    EXPECT_EQ(box.title, "系统提示");
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_TRUE(t.port.open);  // the link itself was applied
}

}  // namespace
}  // namespace ph::test
