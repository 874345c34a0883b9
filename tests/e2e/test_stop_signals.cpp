// The tool stopped by a signal while it polls the simulator: it ends as a
// closed window does, with status 0, the port closed and its lock file
// gone, so the next start gets the port at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim_process.h"

namespace ph::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ph-stop-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Qt SerialPort keeps its lock in the first of these folders it can write,
// named for the port's path with '/' turned into '_'.
std::vector<std::string> LockFileCandidates(const std::string& port) {
    std::string name = port;
    std::replace(name.begin(), name.end(), '/', '_');
    std::vector<std::string> paths;
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                               "/var/tmp", "/var/lock/lockdev", "/run/lock"})
        paths.push_back(std::string(folder) + "/LCK.." + name);
    return paths;
}

std::string LockFileOf(const std::string& port) {
    for (const std::string& path : LockFileCandidates(port))
        if (Exists(path)) return path;
    return {};
}

// The polling tool as a child process, read line by line.
class Tool {
public:
    explicit Tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{POLLING_TOOL_CHILD};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = SpawnPiped(argv, false, out_);
    }
    ~Tool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The next line it prints, or empty when none comes within patience.
    std::string line() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (buffer_.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        const auto end = buffer_.find('\n');
        if (end == std::string::npos) return {};
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }

    // Sends the signal and waits for the end: "exit N", "signal N", or
    // "hung" after the patience (then it is killed).
    std::string stopWith(int signal) {
        ::kill(pid_, signal);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return "hung";
            ::usleep(5000);
        }
        pid_ = -1;
        if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
        return "signal " + std::to_string(WTERMSIG(status));
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(StopSignals, EndTheToolLikeAClosedWindowWhilePolling) {
    struct Case {
        const char* what;
        int signal;
        bool withBox;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM with a message box open", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string com1 = dir.path() + "/COM1";
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--link", com1})) << sim.error();
        std::ofstream(dir.path() + "/comm.set") << "1,9600\r\n";

        {
            Tool tool(c.withBox ? std::vector<std::string>{dir.path(), "--box"} : std::vector<std::string>{dir.path()});
            ASSERT_EQ(tool.line(), "open 1");
            ASSERT_EQ(tool.line(), "polling");
            if (c.withBox) {
                ASSERT_EQ(tool.line(), "box");
            }
            const std::string lock = LockFileOf(com1);
            ASSERT_FALSE(lock.empty()) << "no serial lock file for " << com1 << " while the port is open";
            EXPECT_EQ(tool.stopWith(c.signal), "exit 0");
            EXPECT_FALSE(Exists(lock)) << lock << " left behind";
            ::unlink(lock.c_str());  // a failed run leaves no debris for the next
        }
        {
            Tool again({dir.path()});
            EXPECT_EQ(again.line(), "open 1") << "the second start did not get the port";
            EXPECT_EQ(again.stopWith(SIGTERM), "exit 0");
        }
        EXPECT_EQ(sim.stop(), 0);
    }
}

}  // namespace
}  // namespace ph::e2e
