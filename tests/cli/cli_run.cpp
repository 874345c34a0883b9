#include "cli_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ph::clitest {

namespace {

// The program under test as another account can start it. A build
// folder under a home only its owner may enter (a clone in root's /root,
// mode 0700) is out of that account's reach, so it runs a copy kept in a
// folder open to all, made once and removed when the tests end.
class ReachableCopy {
public:
    ReachableCopy() {
        char folder[] = "/tmp/ph-cli-copy-XXXXXX";
        if (!::mkdtemp(folder) || ::chmod(folder, 0755) != 0) return;
        folder_ = folder;
        std::error_code ec;
        const std::string to = folder_ + "/ph-sensor-cli";
        if (std::filesystem::copy_file(PH_CLI_BINARY, to, ec) && ::chmod(to.c_str(), 0755) == 0) path_ = to;
    }
    ~ReachableCopy() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    // Empty when the copy could not be made; then the build's own.
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

std::string ProgramFor(uid_t user) {
    if (user == 0) return PH_CLI_BINARY;
    static const ReachableCopy copy;
    return copy.path().empty() ? std::string(PH_CLI_BINARY) : copy.path();
}

// In a child, after its descriptors are set: the program under test in
// place of this one, with the stop signals at their defaults.
[[noreturn]] void ExecCli(std::string program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ph::e2e::ResetSignalsForExec();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

pid_t Spawn(const std::vector<std::string>& args, int in, const std::string& outFile, const std::string& errFile,
            const std::map<std::string, std::string>& env, uid_t user = 0, const std::string& copy = {}) {
    // Made here: the child of a process with threads may not allocate.
    const std::string program = copy.empty() ? ProgramFor(user) : copy;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0) in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
    ExecCli(program, args);
}

}  // namespace

std::string CliBinary() { return PH_CLI_BINARY; }

int WaitCli(pid_t pid, int patienceMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    int raw = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid) return Status(raw);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// The lock file Qt SerialPort makes for the device a port leads to
// (LCK..pts_3 for /dev/pts/3), in each of its lock folders.
std::vector<std::string> LockFilesFor(const std::string& port) {
    std::error_code ec;
    std::string device = std::filesystem::canonical(port, ec).string();
    if (ec) return {};
    if (device.rfind("/dev/", 0) == 0) device = device.substr(5);
    std::replace(device.begin(), device.end(), '/', '_');
    std::vector<std::string> out;
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        out.push_back(std::string(folder) + "/LCK.." + device);
    }
    return out;
}

// Not reaped yet (running or ended): a reaped child's pid may already
// name some other process.
bool OurChild(pid_t pid) {
    siginfo_t info{};
    return pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Only the dead tool's own lock: the file's first line is its pid.
void RemoveLeftLock(pid_t pid, const std::string& port) {
    for (const std::string& lock : LockFilesFor(port)) {
        std::ifstream in(lock);
        long owner = 0;
        if (in >> owner && owner == pid) std::filesystem::remove(lock);
    }
}

}  // namespace

void KillCli(pid_t pid, const std::string& port) {
    if (!OurChild(pid)) return;
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    RemoveLeftLock(pid, port);
}

void StopCli(pid_t pid, const std::string& port) {
    if (!OurChild(pid)) return;
    ::kill(pid, SIGTERM);
    // Killed after patience, it may have left its lock.
    if (WaitCli(pid) < 0) RemoveLeftLock(pid, port);
}

CliRun RunCli(const std::vector<std::string>& args, const std::string& input, int patienceMs,
              const std::map<std::string, std::string>& env) {
    return RunCliAs(0, args, input, patienceMs, env);
}

namespace {

CliRun RunProgram(uid_t user, const std::string& copy, const std::vector<std::string>& args, const std::string& input,
                  int patienceMs, const std::map<std::string, std::string>& env) {
    TempDir dir;
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    // The output files must be writable by the user the tool runs as.
    ::chmod(dir.path().c_str(), 0777);
    const pid_t pid = Spawn(args, pipeFds[0], dir / "out", dir / "err", env, user, copy);
    ::close(pipeFds[0]);
    if (!input.empty()) {
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], input.data(), input.size());
    }
    ::close(pipeFds[1]);
    CliRun run;
    run.status = pid > 0 ? WaitCli(pid, patienceMs) : -1;
    run.out = ReadFile(dir / "out");
    run.err = ReadFile(dir / "err");
    return run;
}

}  // namespace

CliRun RunCliAs(uid_t user, const std::vector<std::string>& args, const std::string& input, int patienceMs,
                const std::map<std::string, std::string>& env) {
    return RunProgram(user, {}, args, input, patienceMs, env);
}

CliRun RunCliCopiedInto(const std::string& folder, const std::vector<std::string>& args) {
    const std::string to = folder + "/ph-sensor-cli";
    std::error_code ec;
    if (!std::filesystem::exists(to) && !std::filesystem::copy_file(PH_CLI_BINARY, to, ec)) return {};
    return RunProgram(0, to, args, {}, e2e::kPatienceMs, {});
}

CliRun RunCliIntoClosingPipe(const std::vector<std::string>& args, std::size_t lines) {
    TempDir dir;
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const std::string errFile = dir / "err";
    const std::string program = ProgramFor(0);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(fds[1], 1);
        ::dup2(err, 2);
        ExecCli(program, args);
    }
    ::close(fds[1]);
    CliRun run;
    char c = 0;
    for (std::size_t taken = 0; taken < lines && ::read(fds[0], &c, 1) == 1;) {
        run.out += c;
        if (c == '\n') ++taken;
    }
    ::close(fds[0]);
    run.status = pid > 0 ? WaitCli(pid) : -1;
    run.err = ReadFile(dir / "err");
    return run;
}

pid_t StartCli(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    return Spawn(args, -1, outFile, errFile, {});
}

pid_t StartCliWithInput(const std::vector<std::string>& args, int& input, const std::string& outFile,
                        const std::string& errFile) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = Spawn(args, fds[0], outFile, errFile, {});
    ::close(fds[0]);
    input = fds[1];
    return pid;
}

pid_t StartCliAs(uid_t user, const std::vector<std::string>& args, const std::string& outFile,
                 const std::string& errFile) {
    return Spawn(args, -1, outFile, errFile, {}, user);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool WaitForLines(const std::string& path, std::size_t n, pid_t writer, int patienceMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (std::chrono::steady_clock::now() < until) {
        if (Lines(ReadFile(path)).size() >= n) return true;
        if (writer > 0) {
            // WNOWAIT: the caller still reaps it and reads its status.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == writer) {
                return Lines(ReadFile(path)).size() >= n;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(cell);
            rows.push_back(row);
            row.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

std::string StartSim(e2e::SimProcess& sim, const TempDir& dir, std::vector<std::string> extra,
                     const std::string& link) {
    std::vector<std::string> args{"--link", dir / link};
    args.insert(args.end(), extra.begin(), extra.end());
    // A lock file that another run left for this pseudo-terminal's number
    // (another account's, which the tool may not remove) would make the
    // port look locked. Such numbers are held while the simulator starts
    // again, so that it is given one no lock file names.
    std::vector<int> held;
    // A lock another run left: older than this start, or held by nobody
    // alive. A tool already waiting at the link (a replug) may lock the new
    // pty at once, and the simulator must not be taken away from it again
    // for that.
    const auto leftBefore = [](const std::string& pty, const timespec& start) {
        const std::string lock = e2e::SerialLockFile(pty);
        struct stat st {};
        if (lock.empty() || ::stat(lock.c_str(), &st) != 0) return false;
        if (st.st_mtim.tv_sec < start.tv_sec ||
            (st.st_mtim.tv_sec == start.tv_sec && st.st_mtim.tv_nsec < start.tv_nsec)) {
            return true;
        }
        long holder = 0;
        std::ifstream in(lock);
        return !(in >> holder) || holder <= 0 || (::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH);
    };
    // The coarse clock is the one the file system stamps files with.
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
    bool started = sim.start(args);
    for (int tries = 0; started && leftBefore(sim.slavePath(), start) && tries < 16; ++tries) {
        sim.stop();
        while (held.size() < 64) {
            const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            const char* name = fd >= 0 ? ::ptsname(fd) : nullptr;
            if (!name || e2e::SerialLockFile(name).empty()) {
                if (fd >= 0) ::close(fd);
                break;
            }
            held.push_back(fd);
        }
        ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
        started = sim.start(args);
    }
    for (const int fd : held) ::close(fd);
    if (!started) return {};
    return dir / link;
}

}  // namespace ph::clitest
