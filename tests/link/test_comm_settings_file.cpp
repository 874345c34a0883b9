#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link/port/comm_settings_file.h"

namespace ph {
namespace {

TEST(CommSettingsFile, RoundTripAndFailures) {
    QTemporaryDir dir;
    const QString path = CommSetPath(dir.path());
    EXPECT_FALSE(LoadCommSet(path));  // missing
    EXPECT_FALSE(SaveCommSet(path, {4, 19200}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "4,19200\r\n");
    f.close();
    EXPECT_EQ(LoadCommSet(path), (CommSettings{4, 19200}));
    // Replacing leaves no temporary file behind.
    EXPECT_FALSE(SaveCommSet(path, {1, 9600}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"comm.set"});

    // Where the file cannot be written the reason comes back, and the
    // old content is not touched.
    QTemporaryDir blocked;
    ASSERT_TRUE(QDir(blocked.path()).mkdir("comm.set"));
    const auto reason = SaveCommSet(CommSetPath(blocked.path()), {2, 4800});
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->isEmpty());
    EXPECT_FALSE(LoadCommSet(CommSetPath(blocked.path())));
    EXPECT_FALSE(SaveCommSet(CommSetPath(dir.path() + "/no/such/dir"), {2, 4800}) == std::nullopt);
    EXPECT_EQ(LoadCommSet(path), (CommSettings{1, 9600}));
}

}  // namespace
}  // namespace ph
