/*
 * Starts a writer program on comm.set, kills it after a random pause and checks that the file
 * holds one complete version, 150 times over. The file carries over between rounds, so a later
 * round may find the new text already there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A save killed at any moment leaves the old file or the new one, whole.
TEST(CommSetKill, AKilledSaveNeverLeavesAHalfFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile f(dir.filePath("comm.set"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,9600\r\n");
    }
    // The fixed seed repeats the same pauses, 0 to 15000 microseconds, though scheduling still
    // varies.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(0, 15000);
    int sawNew = 0;
    for (int round = 0; round < 150; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(COMM_SET_WRITER, COMM_SET_WRITER, dir.path().toLocal8Bit().constData(), nullptr);
            // Reached when exec fails; _exit keeps the child from running on as a second copy of
            // the test.
            _exit(127);
        }
        usleep(static_cast<useconds_t>(pause(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        QFile f(dir.filePath("comm.set"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "round " << round;
        const QByteArray content = f.readAll();
        ASSERT_TRUE(content == "1,9600\r\n" || content == "2,19200\r\n")
            << "round " << round << ": '" << content.toStdString() << "'";
        sawNew += content == "2,19200\r\n";
    }
    // Without this the test would pass even if every kill came before a save.
    EXPECT_GT(sawNew, 0) << "the writer never got a save through";
}

}  // namespace
