#pragma once
// What the line benchmarks share: the simulator as a child process, a
// scratch program directory for the tool, and the figures they print.
// Plain POSIX so the floor clients measured beside the tool carry no
// toolkit cost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_process.h"

namespace ph::bench {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Nearest-rank percentile; q in [0, 1].
inline double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(rank, v.size() - 1)];
}

inline long ResidentKiB(pid_t pid = 0) {
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/statm" : "/proc/self/statm";
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory split by kind, from /proc/PID/status: anonymous pages
// are the program's own; file pages (libraries, fonts) are shared with
// every other process that maps the same files and can be dropped by the
// kernel under pressure.
struct Resident {
    long totalKiB = 0, anonKiB = 0, fileKiB = 0;
};

inline Resident ResidentSplit(pid_t pid = 0) {
    Resident r;
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return r;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long v = 0;
        if (std::sscanf(line, "VmRSS: %ld", &v) == 1) r.totalKiB = v;
        else if (std::sscanf(line, "RssAnon: %ld", &v) == 1) r.anonKiB = v;
        else if (std::sscanf(line, "RssFile: %ld", &v) == 1) r.fileKiB = v;
    }
    std::fclose(f);
    return r;
}

// User plus system CPU seconds another process has used so far.
inline double ProcessCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name may hold spaces; the fields after it are fixed.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The simulator as a child that dies with the benchmark, started and
// stopped by the same code the end-to-end tests use.
using Simulator = ph::e2e::SimProcess;

// A throw-away program directory: the tool looks for comm.set and COMn
// beside itself, and the simulator puts its COM1 link there.
class ProgramDir {
public:
    // Whatever the run leaves in it (request logs, the link) goes with it.
    ProgramDir() : dir_("ph-bench") {
        if (FILE* f = std::fopen((dir_ / "comm.set").c_str(), "w")) {
            std::fputs("1,9600\r\n", f);
            std::fclose(f);
        }
    }
    const std::string& path() const { return dir_.path(); }
    std::string com1() const { return dir_ / "COM1"; }

private:
    ph::e2e::TempDir dir_;
};

inline std::size_t ReadLineCount(const std::string& path) {
    std::size_t lines = 0;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
        std::fclose(f);
    }
    return lines;
}

// A child's output cut into lines, each with the time its last byte came
// in. Read waits up to patienceMs for more; false at the end of the output
// or when nothing came in time.
class TimedLines {
public:
    explicit TimedLines(int fd) : fd_(fd) {}
    template <typename OnLine>
    bool read(int patienceMs, OnLine&& onLine) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, patienceMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        const auto now = Clock::now();
        pending_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            onLine(line, now);
        }
        return true;
    }

private:
    int fd_;
    std::string pending_;
};

// One "key value" line per figure: scripts/bench.sh reads them by key.
inline void Figure(const std::string& key, double value, const char* format = "%.1f") {
    std::printf("%s ", key.c_str());
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace ph::bench
