// A port that will not open because of what an earlier program left: a
// stale lock file of another account, or a terminal's exclusive mode set
// by a program that was killed. Each runs in a lock folder of its own and
// needs root to act as the other accounts.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "cli_run.h"
#include "support/private_lock_folder.h"

namespace ph::clitest {
namespace {

// Two accounts that are not root and not each other.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOperator = 65533;

class CliPortLocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts and to mount a lock folder";
        const std::string why = test::UsePrivateLockFolder();
        ASSERT_TRUE(why.empty()) << why;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    }

    static std::string LockFileOf(const std::string& device) {
        std::string name = device.substr(5);
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        return "/var/lock/LCK.." + name;
    }

    TempDir dir;
};

// A process number nobody has any more.
pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(CliPortLocks, AStaleLockOfAnotherAccountNamesItsFileOwnerAndProcess) {
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    const std::string lock = LockFileOf(sim.slavePath());
    const pid_t dead = DeadPid();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::ofstream(lock) << dead << "\nph-sensor-cli\n" << host << "\n";
    ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);

    for (const char* command : {"read", "poll"}) {
        std::vector<std::string> args{command, "--port", port};
        if (std::string(command) == "poll") args.insert(args.end(), {"--interval", "100", "--count", "1"});
        const CliRun r = RunCliAs(kOperator, args);
        if (r.status == 126) GTEST_SKIP() << "cannot switch accounts";
        EXPECT_EQ(r.status, 3) << command << ": " << r.err;
        EXPECT_NE(r.err.find("is locked by a stale lock file " + lock + " of account 'nobody', whose process " +
                             std::to_string(dead) + " is gone; remove it with: sudo rm " + lock),
                  std::string::npos)
            << r.err;
    }
    // Root may remove it, and does, as any stale lock it may remove.
    const CliRun root = RunCli({"read", "--port", port});
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the stale lock is still there";
}

// Exclusive mode without a holder, told apart from a port a process holds.
TEST_F(CliPortLocks, ExclusiveModeLeftBehindIsToldApartFromABusyPort) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
    auto exclusive = [&](bool on) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ioctl(fd, on ? TIOCEXCL : TIOCNXCL), 0);
        ::close(fd);
    };

    // Set and left, as by a program that was killed.
    exclusive(true);
    const CliRun left = RunCliAs(kOperator, {"read", "--port", slave});
    if (left.status == 126) GTEST_SKIP() << "cannot switch accounts";
    EXPECT_EQ(left.status, 3) << left.err;
    EXPECT_NE(left.err.find("exclusive mode is set on " + slave + " but no process holds it open"),
              std::string::npos)
        << left.err;
    EXPECT_NE(left.err.find("restart the program that serves this pseudo-terminal"), std::string::npos)
        << left.err;
    exclusive(false);

    // Set by a process of the same account that still holds the port.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(master);  // a user of the line, not the program serving it
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOperator) != 0 || ::setuid(kOperator) != 0) ::_exit(1);
        // As after an exec: its own account may look at its descriptors.
        ::prctl(PR_SET_DUMPABLE, 1);
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ::close(ready[1]);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const CliRun busy = RunCliAs(kOperator, {"read", "--port", slave});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(busy.status, 3) << busy.err;
    EXPECT_NE(busy.err.find("is busy: in use by process " + std::to_string(holder)), std::string::npos) << busy.err;
    EXPECT_EQ(busy.err.find("exclusive mode"), std::string::npos) << busy.err;
    ::close(master);
}

// A poll killed while it holds the simulator's line: the next one, started
// at once, gets the line and polls.
TEST_F(CliPortLocks, APollKilledOnTheSimulatorLeavesThePortToTheNext) {
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    ASSERT_EQ(::chmod(sim.slavePath().c_str(), 0666), 0);
    const pid_t first = StartCliAs(kOperator, {"poll", "--interval", "100", "--port", port, "--format", "csv",
                                               "--output", dir / "first.csv"},
                                   dir / "first.out", dir / "first.err");
    ASSERT_TRUE(WaitForLines(dir / "first.csv", 2)) << ReadFile(dir / "first.err");
    ::kill(first, SIGKILL);
    EXPECT_EQ(WaitCli(first), -1);

    const CliRun next = RunCliAs(kOperator, {"poll", "--interval", "100", "--count", "3", "--port", port,
                                             "--format", "csv"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ParseCsv(next.out).size(), 4u) << next.out;
}

// Root's stale locks for the numbers the next pseudo-terminals get, as
// other runs leave them: the tests' simulator is given a number none of
// them names, so a tool run as another account finds its port free.
TEST_F(CliPortLocks, LocksThatOtherRunsLeftDoNotReachTheTestsLines) {
    std::vector<int> next;
    for (int i = 0; i < 4; ++i) next.push_back(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const pid_t dead = DeadPid();
    for (const int fd : next) {
        ASSERT_GE(fd, 0);
        std::ofstream(LockFileOf(::ptsname(fd))) << dead << "\nph-sensor-cli\n";
        ::close(fd);
    }
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    ASSERT_EQ(::chmod(sim.slavePath().c_str(), 0666), 0);
    const CliRun r = RunCliAs(kOperator, {"read", "--port", port});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace ph::clitest
