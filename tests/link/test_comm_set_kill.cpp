/*
 * Starts a writer program 150 times, kills it with SIGKILL after a random pause of up to about 3
 * ms from its first output byte, and checks that comm.set then holds one of two complete contents.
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
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(0, 3000);
    bool seen[2] = {false, false};
    for (int round = 0; round < 150; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(ready[1], 1);
            close(ready[0]);
            execl(COMM_SET_WRITER, COMM_SET_WRITER, dir.path().toLocal8Bit().constData(), nullptr);
            _exit(127);
        }
        // With this copy open, the read below would wait forever for a child that died before
        // writing; closed, it returns 0 and the assert fails.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer did not start saving";
        close(ready[0]);
        usleep(static_cast<useconds_t>(pause(rng)));
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, and must have died by a signal, or the
        // round proves nothing.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        QFile f(dir.filePath("comm.set"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "round " << round;
        const QByteArray content = f.readAll();
        ASSERT_TRUE(content == "1,9600\r\n" || content == "2,19200\r\n")
            << "round " << round << ": '" << content.toStdString() << "'";
        seen[content == "2,19200\r\n"] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "the kills never fell between two different saves";
}

}  // namespace
