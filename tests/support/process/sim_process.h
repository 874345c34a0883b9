#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Plain POSIX helpers for tests and benchmarks that run the simulator or
// a peer program as a child process: no Qt here, so the peer tests and
// the floor clients carry no toolkit.
namespace ph::e2e {

// Generous bound for anything that waits on another process. It only
// stops a broken test from hanging; no test asserts how long things take.
constexpr int kPatienceMs = 10000;

// ph-sensor-sim as a child. It dies with the test process (parent-death
// signal), so a crashed test leaves no simulator behind.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts it and waits for its first line ("slave: PATH"). False with
    // the reason in error() when it exits or says nothing useful.
    bool start(const std::vector<std::string>& args);
    // The same with another copy of the simulator (an installed one).
    bool start(const std::string& program, const std::vector<std::string>& args);
    const std::string& slavePath() const { return slave_; }
    // The next line it prints after the first ("listen-tcp: HOST:PORT"),
    // or empty when none comes within patience.
    std::string nextLine();
    const std::string& error() const { return error_; }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then waits. The exit status, or -1 when it died of a signal.
    int stop();
    // Waits for an exit the simulator makes by itself (--close-after).
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string slave_;
    std::string error_;
};

// A program run as a child whose stdout is read line by line, and which
// is stopped by a signal of the caller's choice. Killed if still running
// when it goes.
class LineChild {
public:
    explicit LineChild(const std::vector<std::string>& args);
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line it prints, or empty when none comes within patience.
    std::string line();
    // Sends the signal and waits for the end: "exit N", "signal N", or
    // "hung" when it outlives the patience (it is killed then).
    std::string stopWith(int signal);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The lock file our programs keep for the device a port path leads to
// (the first of Qt SerialPort's lock folders where one exists), or empty
// when there is none.
std::string SerialLockFile(const std::string& portPath);
// The same, only when it names pid as its holder: another program's
// lock, or one a killed run left, is not this process's.
std::string SerialLockFileOf(const std::string& portPath, pid_t pid);

// fork + exec of args[0] with its stdout (and stderr, when asked) on a
// pipe whose read end lands in readEnd. The child dies with its parent.
// The pid, or -1.
pid_t SpawnPiped(const std::vector<std::string>& args, bool withStderr, int& readEnd);

// For a child between fork and exec (async-signal-safe only): the stop
// signals back to their default action and nothing blocked. A test run
// started in the background of a script inherits SIGINT and SIGQUIT
// ignored, and an ignored signal stays ignored across exec; the program
// under test must see the signals an operator's shell would give it.
void ResetSignalsForExec();

// A program's exit status and what it printed on stdout and stderr.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult RunProgram(const std::vector<std::string>& argv);

// Why a peer cannot run here: runs its probe (a script's --probe, which
// loads exactly the imports the script uses and exits), and gives the
// last line it printed ("ModuleNotFoundError: No module named 'serial'")
// when it failed, or empty when it ran.
std::string PeerProblem(const std::vector<std::string>& probe);

// The first executable of that name on PATH, or empty.
std::string FindProgram(const std::string& name);

std::vector<std::string> ReadLines(const std::string& path);

// The process has the file open: one of its descriptors leads to path.
bool HoldsOpen(pid_t pid, const std::string& path);

// A scratch folder in the system's temporary folder (TMPDIR when it is
// set), removed with all it holds; empty path() when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ph-e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using Bytes = std::vector<std::uint8_t>;

// The tool's end of the line, opened directly on the slave for tests that
// talk raw bytes.
class RawLine {
public:
    explicit RawLine(const std::string& path);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool write(const Bytes& bytes);
    // Reads until at least n bytes have come in all told (or patience runs
    // out) and returns everything received so far.
    Bytes readAtLeast(std::size_t n);

private:
    int fd_ = -1;
    Bytes received_;
};

}  // namespace ph::e2e
