// A host name whose lookup never comes back: the tool runs in a mount
// namespace of its own whose resolv.conf names a nameserver on a loopback
// address that takes the query and never answers. The lookup must give up
// after --timeout, and a stop must end a poll caught in it at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli_run.h"

namespace ph::clitest {
namespace {

using Clock = std::chrono::steady_clock;

// A nameserver that reads every query and answers none.
class SilentNameserver {
public:
    SilentNameserver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        // An address of the loopback range no other test is likely to use.
        a.sin_addr.s_addr = inet_addr(kAddress);
        // Both tests here may run at once; neither ever answers.
        const int on = 1;
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentNameserver() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    static constexpr const char* kAddress = "127.83.17.9";

private:
    int fd_ = -1;
};

class SlowLookup : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        if (e2e::FindProgram("unshare").empty()) GTEST_SKIP() << "no unshare";
        ASSERT_TRUE(server_.ok()) << "cannot bind " << SilentNameserver::kAddress << ":53";
        FILE* f = std::fopen(resolv_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "nameserver %s\noptions timeout:30 attempts:1\n", SilentNameserver::kAddress);
        std::fclose(f);
    }
    // The tool with the silent nameserver as its only one.
    std::vector<std::string> inNamespace(const std::vector<std::string>& args) {
        std::string command = "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"";
        std::vector<std::string> argv = {e2e::FindProgram("unshare"), "--mount", "--propagation", "private", "sh", "-c", command,
                                         resolv_, CliBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    SilentNameserver server_;
    TempDir dir_;
    std::string resolv_ = dir_ / "resolv.conf";
};

TEST_F(SlowLookup, GivesUpAfterTheTimeout) {
    const auto start = Clock::now();
    const e2e::RunResult r =
        e2e::RunProgram(inNamespace({"read", "--port", "tcp://sensor-line.example:502", "--timeout", "400"}));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (r.output.find("mount") != std::string::npos && r.status != 3) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("looking up sensor-line.example took longer than 400 ms"), std::string::npos) << r.output;
    EXPECT_LT(took.count(), 5000) << "the lookup was not bounded";
}

TEST_F(SlowLookup, AStopEndsAPollCaughtInTheLookup) {
    int out = -1;
    const pid_t pid = e2e::SpawnPiped(
        inNamespace({"poll", "--interval", "100", "--port", "tcp://sensor-line.example:502", "--timeout", "20000"}),
        true, out);
    ASSERT_GT(pid, 0);
    // Long enough for the namespace to be made and the lookup to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stopAt = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_LT(took.count(), 2000) << said;
}

}  // namespace
}  // namespace ph::clitest
