// ph-sensor-cli beside mbpoll and libmodbus on the same paced line (the
// simulator answering after the wire time at 9600 baud): a one-shot read
// with start-up, the time per request inside a long poll, CPU and memory
// at 50 ms, and the cadence of a 2000-record poll. Clients take turns run
// by run, so a slow patch of the machine hits them all alike.
#include <modbus.h>
#include <poll.h>

#include <cmath>
#include <map>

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
    long rssKiB = 0;
    long privateDirtyKiB = 0;
};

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
            }
        }
    };
    while (replies < want && lines.read(kPatienceMs, onLine)) {
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpuPct = 100.0 * (ph::bench::ProcessCpuSeconds(pid) - cpu0) / wall;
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

std::vector<double> Libmodbus(const std::string& port, int requests, int& bad) {
    std::vector<double> us;
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        if (ctx) modbus_free(ctx);
        bad += requests;
        return us;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    std::uint16_t regs[3];
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(ctx, 0, 3, regs) == 3) us.push_back(Micros(Clock::now() - t0));
        else ++bad;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return us;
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

    // CPU and memory at 50 ms, the tool and mbpoll in turn.
    const int cpuPolls = cpuSeconds * 20;
    for (int r = 0; r < 2; ++r) {
        const Traffic c = Watch(CliPoll(port, 50, cpuPolls + 1), "TX:", "RX:", cpuPolls);
        if (r == 1) {
            Figure("cli.cpu50.tool_pct", c.cpuPct, "%.2f");
            Figure("cli.mem.tool.rss_kib", static_cast<double>(c.rssKiB), "%.0f");
            Figure("cli.mem.tool.private_dirty_kib", static_cast<double>(c.privateDirtyKiB), "%.0f");
        }
        if (!haveMbpoll) continue;
        const Traffic m = Watch(MbpollLoop(mbpoll, stdbuf, port, 50), "[01][03]", "<01>", cpuPolls);
        if (r == 1) {
            Figure("cli.cpu50.mbpoll_pct", m.cpuPct, "%.2f");
            Figure("cli.mem.mbpoll.rss_kib", static_cast<double>(m.rssKiB), "%.0f");
            Figure("cli.mem.mbpoll.private_dirty_kib", static_cast<double>(m.privateDirtyKiB), "%.0f");
        }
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
