// ph-sensor-cli beside mbpoll and libmodbus on the same paced line (the
// simulator answering after the wire time at 9600 baud): a one-shot read
// with start-up, the time per request inside a long poll, CPU and memory
// at 50 ms, CPU per request beside mbpoll and libmodbus in the same run,
// the tool's system calls per request, and the cadence of a 2000-record
// poll. Clients take turns run by run, so a slow patch of the machine hits
// them all alike.
#include <dirent.h>
#include <modbus.h>
#include <poll.h>
#include <time.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "bench_sim.h"

namespace {

using ph::bench::Clock;
using ph::bench::Figure;
using ph::bench::Micros;
using ph::bench::Percentile;
using ph::e2e::kPatienceMs;

std::string gCli = PH_CLI_BINARY;

// Wall time of a program run to its end, start-up included; -1 when it
// failed.
double RunOnce(const std::vector<std::string>& args) {
    const auto t0 = Clock::now();
    int out = -1;
    const pid_t pid = ph::e2e::SpawnPiped(args, true, out);
    if (pid < 0) return -1;
    char buf[4096];
    while (::read(out, buf, sizeof buf) > 0) {
    }
    ::close(out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double us = Micros(Clock::now() - t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// What a polling child printed, line by line with arrival times, until
// `want` lines matched `request` and `reply`.
struct Traffic {
    std::vector<Clock::time_point> requests;  // request lines
    std::vector<double> roundTripUs;          // request line to reply line
    int bad = 0;
    double cpuPct = 0;
    double cpuUsPerRequest = 0;  // from the first reply to the last
    long rssKiB = 0;
    long privateDirtyKiB = 0;
};

// CPU time of every thread of the process, in ns, as the scheduler counts
// it (exact, where /proc/PID/stat counts 10 ms ticks).
double CpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return 0;
    double total = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    ::closedir(d);
    return total;
}

long PrivateDirtyKiB(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long total = 0, v = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "Private_Dirty: %ld", &v) == 1) total += v;
    }
    std::fclose(f);
    return total;
}

Traffic Watch(const std::vector<std::string>& args, const std::string& request, const std::string& reply,
              int want) {
    Traffic t;
    int out = -1;
    const pid_t pid = ph::e2e::SpawnPiped(args, true, out);
    if (pid < 0) return t;
    ph::bench::TimedLines lines(out);
    bool awaiting = false;
    Clock::time_point sent{};
    int replies = 0;
    // CPU is counted from the first reply on, so start-up stays out of it.
    auto start = Clock::now();
    double cpu0 = 0;
    double ns0 = 0;
    const auto onLine = [&](const std::string& line, Clock::time_point now) {
        if (line.rfind(request, 0) == 0) {
            if (awaiting) ++t.bad;
            t.requests.push_back(now);
            sent = now;
            awaiting = true;
        } else if (line.rfind(reply, 0) == 0 && awaiting) {
            awaiting = false;
            t.roundTripUs.push_back(Micros(now - sent));
            if (++replies == 1) {
                start = now;
                cpu0 = ph::bench::ProcessCpuSeconds(pid);
                ns0 = CpuNs(pid);
            }
        }
    };
    while (replies < want && lines.read(kPatienceMs, onLine)) {
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpuPct = 100.0 * (ph::bench::ProcessCpuSeconds(pid) - cpu0) / wall;
    if (replies > 1) t.cpuUsPerRequest = (CpuNs(pid) - ns0) / 1000.0 / (replies - 1);
    t.rssKiB = ph::bench::ResidentSplit(pid).totalKiB;
    t.privateDirtyKiB = PrivateDirtyKiB(pid);
    ::kill(pid, SIGINT);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out);
    t.bad += std::max(0, want - replies);
    return t;
}

std::vector<std::string> CliPoll(const std::string& port, int intervalMs, int count) {
    return {gCli, "poll", "--interval", std::to_string(intervalMs), "--count", std::to_string(count), "--port", port,
            "--verbose", "--output", "/dev/null"};
}

std::vector<std::string> MbpollLoop(const std::string& mbpoll, const std::string& stdbuf, const std::string& port,
                                    int periodMs) {
    return {stdbuf, "-oL", mbpoll, "-v", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "1",
            "-c", "3", "-l", std::to_string(periodMs), "-o", "1", port};
}

double ThreadCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// cpuUs, when given, gets the CPU of the requests alone (connect and close
// left out), per request.
std::vector<double> Libmodbus(const std::string& port, int requests, int& bad, double* cpuUs = nullptr,
                              int periodMs = 0) {
    std::vector<double> us;
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        if (ctx) modbus_free(ctx);
        bad += requests;
        return us;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    std::uint16_t regs[3];
    double cpu = 0;
    for (int i = 0; i < requests; ++i) {
        if (periodMs > 0) ::usleep(static_cast<useconds_t>(periodMs) * 1000);
        const double c0 = ThreadCpuUs();
        const auto t0 = Clock::now();
        if (modbus_read_registers(ctx, 0, 3, regs) == 3) us.push_back(Micros(Clock::now() - t0));
        else ++bad;
        cpu += ThreadCpuUs() - c0;
    }
    if (cpuUs) *cpuUs = requests > 0 ? cpu / requests : 0;
    modbus_close(ctx);
    modbus_free(ctx);
    return us;
}

// System calls on the line of a whole `poll --count n` run under strace,
// by name.
std::map<std::string, long> SyscallsOf(const std::string& strace, const std::string& port, int n) {
    std::map<std::string, long> calls;
    const ph::e2e::TempDir dir("ph-bench-strace");
    const std::string summary = dir / "summary";
    // -P: the calls on the line's descriptor alone, not the tick's sleep
    // or the record's write.
    const double ok = RunOnce({strace, "-f", "-qq", "-c", "-U", "name,calls", "-o", summary, "-P", port, "-e",
                               "trace=poll,ppoll,read,write,select,pselect6,ioctl", gCli, "poll", "--interval", "50",
                               "--count", std::to_string(n), "--port", port, "--output", "/dev/null"});
    if (ok < 0) return calls;
    std::ifstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long count = 0;
        if (fields >> name >> count) calls[name] = count;
    }
    return calls;
}

void Percentiles(const std::string& key, const std::vector<double>& us) {
    Figure(key + ".median_us", Percentile(us, 0.5));
    Figure(key + ".p99_us", Percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    int oneShots = 20, requests = 1000, runs = 5, cadence = 2000, cpuSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--one-shots") oneShots = v;
        else if (a == "--requests") requests = v;
        else if (a == "--runs") runs = v;
        else if (a == "--cadence") cadence = v;
        else if (a == "--cpu-seconds") cpuSeconds = v;
    }
    ph::bench::Simulator sim;
    if (!sim.start({"--fixed", "--pace", "9600"})) {
        std::fprintf(stderr, "bench_cli: %s\n", sim.error().c_str());
        return 1;
    }
    const std::string port = sim.slavePath();
    const std::string mbpoll = ph::e2e::FindProgram("mbpoll");
    const std::string stdbuf = ph::e2e::FindProgram("stdbuf");
    const bool haveMbpoll = !mbpoll.empty() && !stdbuf.empty();

    // One-shot read, start-up included.
    std::vector<double> cliOnce, mbOnce;
    int onceFailed = 0;
    for (int i = 0; i < oneShots; ++i) {
        const double a = RunOnce({gCli, "read", "--port", port, "--format", "csv"});
        a < 0 ? ++onceFailed : (cliOnce.push_back(a), 0);
        if (haveMbpoll) {
            const double b = RunOnce({mbpoll, "-1", "-q", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t",
                                      "4", "-r", "1", "-c", "3", "-o", "1", port});
            b < 0 ? ++onceFailed : (mbOnce.push_back(b), 0);
        }
    }
    Percentiles("cli.oneshot.tool", cliOnce);
    if (haveMbpoll) Percentiles("cli.oneshot.mbpoll", mbOnce);
    Figure("cli.oneshot.failed", onceFailed, "%.0f");

    // Time per request in the steady state: run by run, each client its
    // share of the requests. The tool polls at its shortest interval;
    // mbpoll at its fastest; libmodbus back to back.
    std::vector<double> cliRt, mbRt, lmRt;
    int cliBad = 0, mbBad = 0, lmBad = 0;
    const int perRun = std::max(1, requests / runs);
    for (int r = 0; r < runs; ++r) {
        const Traffic c = Watch(CliPoll(port, 50, perRun), "TX:", "RX:", perRun);
        cliRt.insert(cliRt.end(), c.roundTripUs.begin(), c.roundTripUs.end());
        cliBad += c.bad;
        if (haveMbpoll) {
            const Traffic m = Watch(MbpollLoop(mbpoll, stdbuf, port, 10), "[01][03]", "<01>", perRun);
            mbRt.insert(mbRt.end(), m.roundTripUs.begin(), m.roundTripUs.end());
            mbBad += m.bad;
        }
        const auto l = Libmodbus(port, perRun, lmBad);
        lmRt.insert(lmRt.end(), l.begin(), l.end());
    }
    Percentiles("cli.steady.tool", cliRt);
    Figure("cli.steady.tool.bad", cliBad, "%.0f");
    if (haveMbpoll) {
        Percentiles("cli.steady.mbpoll", mbRt);
        Figure("cli.steady.mbpoll.bad", mbBad, "%.0f");
    }
    Percentiles("cli.steady.libmodbus", lmRt);
    Figure("cli.steady.libmodbus.bad", lmBad, "%.0f");

    // CPU and memory at 50 ms, the tool, mbpoll and libmodbus in turn.
    // CPU per request is the median over the rounds, since the machine's
    // other load moves a single round's figure by a third.
    const int cpuPolls = cpuSeconds * 20;
    const int rounds = 5;
    std::vector<double> toolCpu, mbCpu, lmCpuAll;
    for (int r = 0; r < rounds; ++r) {
        const bool last = r == rounds - 1;
        const Traffic c = Watch(CliPoll(port, 50, cpuPolls + 1), "TX:", "RX:", cpuPolls);
        toolCpu.push_back(c.cpuUsPerRequest);
        double lmCpu = 0;
        int lmCpuBad = 0;
        Libmodbus(port, cpuPolls, lmCpuBad, &lmCpu, 50);
        lmCpuAll.push_back(lmCpu);
        if (last) {
            Figure("cli.cpu50.tool_pct", c.cpuPct, "%.2f");
            Figure("cli.mem.tool.rss_kib", static_cast<double>(c.rssKiB), "%.0f");
            Figure("cli.mem.tool.private_dirty_kib", static_cast<double>(c.privateDirtyKiB), "%.0f");
        }
        if (!haveMbpoll) continue;
        const Traffic m = Watch(MbpollLoop(mbpoll, stdbuf, port, 50), "[01][03]", "<01>", cpuPolls);
        mbCpu.push_back(m.cpuUsPerRequest);
        if (last) {
            Figure("cli.cpu50.mbpoll_pct", m.cpuPct, "%.2f");
            Figure("cli.mem.mbpoll.rss_kib", static_cast<double>(m.rssKiB), "%.0f");
            Figure("cli.mem.mbpoll.private_dirty_kib", static_cast<double>(m.privateDirtyKiB), "%.0f");
        }
    }
    Figure("cli.cpu_per_request.tool_us", Percentile(toolCpu, 0.5), "%.1f");
    Figure("cli.cpu_per_request.libmodbus_us", Percentile(lmCpuAll, 0.5), "%.1f");
    if (haveMbpoll) Figure("cli.cpu_per_request.mbpoll_us", Percentile(mbCpu, 0.5), "%.1f");
    Figure("cli.cpu_per_request.rounds", rounds, "%.0f");

    // System calls per request: two runs of different length, so that
    // start-up and exit drop out of the difference.
    const std::string strace = ph::e2e::FindProgram("strace");
    if (!strace.empty()) {
        const auto few = SyscallsOf(strace, port, 20);
        const auto many = SyscallsOf(strace, port, 220);
        auto per = [&](std::initializer_list<const char*> names) {
            long a = 0, b = 0;
            for (const char* n : names) {
                a += few.count(n) ? few.at(n) : 0;
                b += many.count(n) ? many.at(n) : 0;
            }
            return static_cast<double>(b - a) / 200.0;
        };
        Figure("cli.syscalls_per_request.poll", per({"poll", "ppoll", "select", "pselect6"}), "%.2f");
        Figure("cli.syscalls_per_request.write", per({"write"}), "%.2f");
        Figure("cli.syscalls_per_request.read", per({"read"}), "%.2f");
        Figure("cli.syscalls_per_request.ioctl", per({"ioctl"}), "%.2f");
    }

    // Cadence: each request line against start + k x 50 ms.
    const Traffic grid = Watch(CliPoll(port, 50, cadence), "TX:", "RX:", cadence);
    std::vector<double> offMs;
    int within = 0;
    for (std::size_t k = 0; k < grid.requests.size(); ++k) {
        const double off = Micros(grid.requests[k] - grid.requests[0]) / 1000.0 - 50.0 * static_cast<double>(k);
        offMs.push_back(std::fabs(off));
        within += std::fabs(off) <= 2.0;
    }
    Figure("cli.cadence.records", static_cast<double>(grid.requests.size()), "%.0f");
    Figure("cli.cadence.abs_offset_median_ms", Percentile(offMs, 0.5), "%.3f");
    Figure("cli.cadence.abs_offset_p99_ms", Percentile(offMs, 0.99), "%.3f");
    Figure("cli.cadence.abs_offset_p99_9_ms", Percentile(offMs, 0.999), "%.3f");
    Figure("cli.cadence.abs_offset_max_ms", Percentile(offMs, 1.0), "%.3f");
    Figure("cli.cadence.within_2ms_pct", offMs.empty() ? 0 : 100.0 * within / static_cast<double>(offMs.size()),
           "%.2f");
    Figure("cli.cadence.bad", grid.bad, "%.0f");
    return cliBad + grid.bad + onceFailed > 0 ? 1 : 0;
}
