// Where the broker password comes from, on real files with real modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>

#include "outputs/mqtt/mqtt_password.h"

namespace ph::mqtt {
namespace {

// The mode is set by chmod after the content is written: a umask cannot narrow it, and a file
// meant to be 0400 can still be filled first.
QString Write(const QTemporaryDir& dir, const char* name, const std::string& content, mode_t mode) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes and before LoadPassword opens the file.
    std::ofstream(path.toStdString(), std::ios::binary) << content;
    ::chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

TEST(MqttPassword, FileWinsOverTheEnvironmentAndLosesItsLineEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        const char* password;
        bool warns;
    };
    // A warning is expected just where the mode gives group or others a bit, 0640 and 0644. The
    // empty file is a password of "", not a reason to turn to the environment.
    const Case cases[] = {
        {"private file, line end", "s3cret\n", 0600, "s3cret", false},
        {"read-only for the owner (a service credential)", "s3cret", 0400, "s3cret", false},
        {"CR LF and a second line", "s3cret\r\nignored\n", 0600, "s3cret", false},
        {"group may read", "s3cret\n", 0640, "s3cret", true},
        {"everyone may read", "s3cret\n", 0644, "s3cret", true},
        {"empty file", "", 0600, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each case, p1 to p6: writing again to the file left at 0400 would fail
        // for an ordinary user.
        const QString path = Write(dir, ("p" + std::to_string(++n)).c_str(), c.content, c.mode);
        const PasswordLookup got = LoadPassword(path, QByteArray("from-env"));
        ASSERT_TRUE(got.error.isEmpty()) << got.error.toStdString();
        ASSERT_TRUE(got.password.has_value());
        EXPECT_EQ(*got.password, QString::fromLatin1(c.password));
        EXPECT_EQ(!got.warning.isEmpty(), c.warns) << got.warning.toStdString();
        EXPECT_FALSE(got.warning.contains(QStringLiteral("s3cret"))) << "never printed";
    }
}

TEST(MqttPassword, EnvironmentWithoutAFileAndErrorsForAFileThatCannotBeRead) {
    EXPECT_EQ(LoadPassword(QString(), QByteArray("from-env")).password, QStringLiteral("from-env"));
    // No source at all gives an empty optional, which callers can tell from a password that is "".
    EXPECT_FALSE(LoadPassword(QString(), std::nullopt).password.has_value());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PasswordLookup missing = LoadPassword(dir.filePath("none"), QByteArray("from-env"));
    EXPECT_FALSE(missing.password.has_value()) << "a named file that is missing never falls back";
    EXPECT_TRUE(missing.error.contains(QStringLiteral("No such file"))) << missing.error.toStdString();
    EXPECT_FALSE(LoadPassword(dir.path(), std::nullopt).error.isEmpty()) << "a folder is no password file";

    // Nothing that is no password file hangs the load or floods it; the
    // time limit of the test run catches a hang.
    const QString fifo = dir.filePath("fifo");
    // No process opens this FIFO for writing, so a plain blocking open for reading would wait
    // without end.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QString path;
        const char* says;
    };
    // 4 * 1024 + 1 is 4097 bytes, the first size over the limit. The NUL case passes its length,
    // 8, since a string built from the bare literal would stop after "s3c".
    const Case cases[] = {
        {fifo, "a FIFO"},
        {QStringLiteral("/dev/zero"), "a character device"},
        {QStringLiteral("/dev/urandom"), "a character device"},
        {dir.path(), "a directory"},
        {Write(dir, "large", std::string(4 * 1024 + 1, 'x'), 0600), "larger than 4 KiB"},
        {Write(dir, "nul", std::string("s3c\0ret\n", 8), 0600), "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const PasswordLookup got = LoadPassword(c.path, QByteArray("from-env"));
        // The environment value was offered here too, so this also shows that an unusable file
        // does not fall back to it.
        EXPECT_FALSE(got.password.has_value());
        EXPECT_TRUE(got.error.contains(QLatin1String(c.says))) << got.error.toStdString();
    }
}

}  // namespace
}  // namespace ph::mqtt
