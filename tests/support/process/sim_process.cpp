/*
 * Starts child programs with their output on a pipe, reads that output against a deadline and
 * reaps the children. SpawnPiped does the fork and exec for the process classes and for
 * RunProgram, and ReadLine cuts the pipe's bytes into lines, keeping what follows a newline for
 * the next call. In the classes a positive pid means a child not yet reaped, so whoever reaps it
 * sets the pid to -1. The remaining helpers look at the traces programs leave, such as lock files
 * and open descriptors, or give tests a scratch folder and a raw terminal.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ph::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Less than a
// millisecond left counts as 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reads from fd into buffer until it holds a whole line, then takes that
// line out. False when the output ends or the deadline passes first.
bool ReadLine(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
    while (buffer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        char buf[256];
        // A timeout or a failed poll is turned into n = 0, the same as end of output, and both
        // give false. Whatever partial line has come in stays in buffer.
        const ssize_t n = r > 0 ? ::read(fd, buf, sizeof buf) : 0;
        if (n <= 0) return false;
        buffer.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = buffer.find('\n');
    // If buffer holds "slave: /dev/pts/7\nlist", the line is "slave: /dev/pts/7" and "list" waits
    // for the rest of its line. The newline belongs to neither.
    line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return true;
}

}  // namespace

void ResetSignalsForExec() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Only async-signal-safe calls run between fork and exec: the calling
// process may have Qt's threads.
pid_t SpawnPiped(const std::vector<std::string>& args, bool withStderr, int& readEnd) {
    // The argument array is built before the fork because it allocates memory, which is not
    // allowed in the child of a process with threads. The pointers lead into args, which outlives
    // the exec.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps the pipe out of other children, which would otherwise hold the write end
    // open and delay the end of output. The copies dup2 makes below do not carry the flag, so the
    // program keeps its stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come; a
        // changed parent pid reveals that. On Linux the signal is tied to the thread that forked,
        // so a child started from a short-lived thread ends with that thread.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        if (withStderr) ::dup2(fds[1], STDERR_FILENO);
        ResetSignalsForExec();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    // The pid comes back even if exec fails later: the caller then sees the output end and exit
    // status 127. On failure readEnd is left untouched.
    readEnd = fds[0];
    return pid;
}

SimProcess::~SimProcess() {
    if (running()) stop();
}

bool SimProcess::start(const std::vector<std::string>& args) { return start(PH_SIM_BINARY, args); }

std::string SimProcess::nextLine() {
    std::string line;
    if (out_ < 0 || !ReadLine(out_, buffer_, line, Clock::now() + std::chrono::milliseconds(kPatienceMs))) return {};
    return line;
}

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args) {
    buffer_.clear();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = SpawnPiped(argv, false, out_);
    if (pid_ < 0) {
        error_ = "cannot start " + argv[0];
        return false;
    }
    std::string line;
    const bool complete = ReadLine(out_, buffer_, line, Clock::now() + std::chrono::milliseconds(kPatienceMs));
    const std::string prefix = "slave: ";
    if (!complete || line.compare(0, prefix.size(), prefix) != 0) {
        // stop() reaps the child and gives its exit status, or -1 if SIGTERM ended it. The text
        // shows either the wrong line or the unfinished one still in buffer_.
        error_ = "no slave line from the simulator (got '" + line + buffer_ + "', exit " + std::to_string(stop()) + ")";
        return false;
    }
    // The prefix is 7 characters long, so "slave: /dev/pts/7" leaves "/dev/pts/7".
    slave_ = line.substr(prefix.size());
    return true;
}

int SimProcess::wait() {
    if (!running()) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // The pipe is closed only after the child has ended, so its last writes do not meet a closed
    // pipe. nextLine() returns empty from here on.
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return ExitStatus(status);
}

int SimProcess::stop() {
    if (!running()) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
}

LineChild::LineChild(const std::vector<std::string>& args) { pid_ = SpawnPiped(args, false, out_); }

LineChild::~LineChild() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // stopWith() leaves the pipe open, so line() can still fetch what the program printed on its
    // way out; it is closed here.
    if (out_ >= 0) ::close(out_);
}

std::string LineChild::line() {
    std::string line;
    if (out_ < 0 || !ReadLine(out_, buffer_, line, Clock::now() + std::chrono::milliseconds(kPatienceMs))) return {};
    return line;
}

std::string LineChild::stopWith(int signal) {
    if (!running()) return "not running";
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
        // pid_ stays set in this case, so the destructor still kills and reaps the child.
        if (Clock::now() > deadline) return "hung";
        ::usleep(200);
    }
    pid_ = -1;
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

std::string SerialLockFile(const std::string& portPath) {
    // Qt SerialPort's lock folders in its order, and its naming: the
    // device's path (links resolved, as our programs lock it) below /dev
    // with every '/' turned into '_'.
    char real[PATH_MAX];
    std::string name = ::realpath(portPath.c_str(), real) ? real : portPath;
    // /dev/pts/3 becomes pts/3 and then pts_3, which gives /var/lock/LCK..pts_3 as the first
    // candidate. If realpath fails, the path is used as given.
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (::access(path.c_str(), F_OK) == 0) return path;
    }
    return {};
}

std::string SerialLockFileOf(const std::string& portPath, pid_t pid) {
    const std::string path = SerialLockFile(portPath);
    if (path.empty()) return {};
    std::ifstream in(path);
    long holder = 0;
    // The file starts with the holder's pid, and >> skips any padding before it. A file without a
    // number there counts as not held by pid.
    return in >> holder && holder == pid ? path : std::string();
}

RunResult RunProgram(const std::vector<std::string>& args) {
    RunResult result;
    int out = -1;
    const pid_t pid = SpawnPiped(args, true, out);
    if (pid < 0) return result;
    char buf[4096];
    // Output is drained to its end before waiting: a child that filled the pipe would block in
    // write and never exit.
    for (;;) {
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = ExitStatus(status);
    return result;
}

std::string PeerProblem(const std::vector<std::string>& probe) {
    if (probe.empty() || ::access(probe.front().c_str(), X_OK) != 0)
        return (probe.empty() ? std::string("no probe") : probe.front()) + " is not there";
    const RunResult r = RunProgram(probe);
    if (r.status == 0) return {};
    std::string last;
    std::size_t end = r.output.size();
    // Walks back from the end to the last line that is not empty. For "a\nErr\n" the first round
    // finds nothing after the final newline and moves end to 5; the second takes "Err". The end >
    // 0 test also keeps end - 1 from wrapping.
    while (end > 0 && last.empty()) {
        const std::size_t start = r.output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        last = r.output.substr(from, end - from);
        end = start == std::string::npos ? 0 : start;
    }
    return last.empty() ? "the probe exited with " + std::to_string(r.status) : last;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        // Empty entries are skipped: "/a::/b" tries /a and /b only. After the last entry `at` lies
        // beyond the string and the loop ends.
        if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file that cannot be opened gives an empty list, just as an empty file does.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        // The link text is compared as it stands, so path must be absolute with its links
        // resolved. A descriptor closed since the listing fails to read and gives an empty path
        // instead of an exception.
        if (std::filesystem::read_symlink(fd.path(), linkError).string() == path) return true;
    }
    return false;
}

TempDir::TempDir(const std::string& prefix) {
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so name holds the real folder only after it succeeds.
    if (!ec && ::mkdtemp(&name[0])) path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

RawLine::RawLine(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. Raw mode below stops
    // the terminal layer from echoing, translating or holding back bytes until a newline.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
}

RawLine::~RawLine() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawLine::write(const Bytes& bytes) {
    // A short write counts as failure; the rest is not sent.
    return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Bytes RawLine::readAtLeast(std::size_t n) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    // received_ is never emptied, so n counts from the opening of the line: after readAtLeast(3),
    // a call with 5 waits for only two more bytes. The result may be longer or, when patience runs
    // out, shorter than n.
    while (fd_ >= 0 && received_.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::uint8_t buf[256];
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got > 0) received_.insert(received_.end(), buf, buf + got);
        else if (got < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return received_;
}

}  // namespace ph::e2e
