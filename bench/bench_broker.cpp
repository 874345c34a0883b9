// ph-sensor-cli poll --mqtt sustained into a broker: ten simulated sensors
// on one paced 19200 baud line, polled at the shortest interval their
// exchanges fit in, into a mosquitto of the benchmark's own. A far-end
// subscriber (QoS 1, persistent session) counts what arrives. Beside it,
// in the same run, the same poll into a file only: what the broker output
// costs on top. CPU and memory of the tool are sampled over the run.
// Prints `key value` lines.
//
//   bench_broker [--seconds N] [--sample-seconds N] [--floor-seconds N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_sim.h"
#include "broker_process.h"
#include "broker_subscriber.h"
#include "poll/master.h"

// Runs the poll tool twice in turn on one simulated line, first into a file only and then into the
// broker as well, and turns each run into a set of CPU, memory and record figures. One run goes
// from spawn through timed sampling to SIGTERM, and only then is its output file read back and
// counted. Simulator, broker and subscriber are all up before either run starts. At the end the
// distinct sequence numbers that arrived are set against the records in the file, and the exit
// status is 0 only if they match and the broker run ended with 0.
extern char** environ;

namespace {

using namespace ph::bench;
using std::chrono::milliseconds;

constexpr int kAddresses = 10;
constexpr int kBaud = 19200;

// Returns the child's pid, or -1 when the spawn fails. args[0] must be a path, since posix_spawn
// does not search PATH.
pid_t Start(const std::vector<std::string>& args, const std::string& errFile) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call; the null pushed after them
    // ends the list.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Blocks until the child is gone and reaped. A child that dies of the signal instead of exiting by
// itself yields -1, so only a tool that handles SIGTERM can report 0.
int Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AddressList() {
    std::string s;
    for (int a = 1; a <= kAddresses; ++a) s += (a > 1 ? "," : "") + std::to_string(a);
    return s;
}

// A poll of the simulator's line; with a broker port, into the broker too.
std::vector<std::string> PollArgs(const std::string& line, int intervalMs, const std::string& output, int brokerPort) {
    std::vector<std::string> a{PH_CLI_BINARY, "poll", "--port", line, "--baud", std::to_string(kBaud), "--address",
                               AddressList(), "--interval", std::to_string(intervalMs), "--output", output,
                               "--format", "json"};
    if (brokerPort > 0) {
        for (const std::string& s : {std::string("--mqtt"), "127.0.0.1:" + std::to_string(brokerPort),
                                     std::string("--topic-prefix"), std::string("bench"), std::string("--client-id"),
                                     std::string("bench-poll")})
            a.push_back(s);
    }
    return a;
}

// Counts matches that do not overlap. `what` must not be empty, or the position would never
// advance. Counting "\n" gives the finished lines; a last line without its newline is left out.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

// A file that cannot be opened reads as empty, so its counts come out as 0.
std::string Slurp(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

struct Run {
    double seconds = 0;
    double cpuPct = 0;
    long rssStartKiB = 0, rssEndKiB = 0, rssMaxKiB = 0;
    long anonStartKiB = 0, anonEndKiB = 0;
    std::size_t records = 0, overruns = 0;
    // Stays -1 when the tool never started, which main then treats as a failed run.
    int exitCode = -1;
};

// Polls for `seconds`, sampling the tool's CPU and memory every
// sampleSeconds (the first sample after a second's warm-up).
Run Measure(const std::vector<std::string>& args, const std::string& dir, double seconds, double sampleSeconds,
            const char* tag) {
    Run r;
    const pid_t pid = Start(args, dir + "/" + tag + ".err");
    if (pid <= 0) return r;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The baselines are taken after the warm-up, so start-up costs stay out of both the CPU share
    // and the memory growth.
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds(pid);
    const Resident first = ResidentSplit(pid);
    r.rssStartKiB = r.rssMaxKiB = first.totalKiB;
    r.anonStartKiB = first.anonKiB;
    Resident last = first;
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        // The last sleep is cut short at `end`: 60 seconds sampled every 25 gives samples at about
        // 25, 50 and 60.
        const auto next = std::min(end, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(sampleSeconds)));
        std::this_thread::sleep_until(next);
        last = ResidentSplit(pid);
        r.rssMaxKiB = std::max(r.rssMaxKiB, last.totalKiB);
        std::printf("sample.%s.t%.0f rss_kib %ld anon_kib %ld\n", tag,
                    std::chrono::duration<double>(Clock::now() - t0).count(), last.totalKiB, last.anonKiB);
        std::fflush(stdout);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Must come before Stop, while the process still exists to be asked. The divisor is the time
    // really elapsed, so 0.6 CPU seconds over 60 gives 1.00.
    r.cpuPct = 100.0 * (ProcessCpuSeconds(pid) - cpu0) / r.seconds;
    r.rssEndKiB = last.totalKiB;
    r.anonEndKiB = last.anonKiB;
    // Stopped before the file is read, so that the records written during shutdown are counted
    // too. The count therefore covers the warm-up and the shutdown as well as the measured span.
    r.exitCode = Stop(pid);
    const std::string out = Slurp(dir + "/" + tag + ".jsonl");
    r.records = Count(out, "\n");
    r.overruns = Count(out, "\"overrun\"");
    return r;
}

void Report(const char* tag, const Run& r) {
    const std::string k = std::string("broker.") + tag + ".";
    Figure(k + "seconds", r.seconds);
    Figure(k + "records", static_cast<double>(r.records), "%.0f");
    Figure(k + "overruns", static_cast<double>(r.overruns), "%.0f");
    Figure(k + "cpu_pct", r.cpuPct, "%.2f");
    Figure(k + "rss_start_kib", static_cast<double>(r.rssStartKiB), "%.0f");
    Figure(k + "rss_end_kib", static_cast<double>(r.rssEndKiB), "%.0f");
    Figure(k + "rss_max_kib", static_cast<double>(r.rssMaxKiB), "%.0f");
    Figure(k + "anon_start_kib", static_cast<double>(r.anonStartKiB), "%.0f");
    Figure(k + "anon_end_kib", static_cast<double>(r.anonEndKiB), "%.0f");
    Figure(k + "exit", r.exitCode, "%.0f");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60, sampleSeconds = 10, floorSeconds = 20;
    // Options are taken as name and value pairs, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sample-seconds")) sampleSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--floor-seconds")) floorSeconds = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: bench_broker [--seconds N] [--sample-seconds N] [--floor-seconds N]\n");
            return 2;
        }
    }
    if (ph::mqtt::test::MosquittoBinary().empty()) {
        std::fprintf(stderr, "bench_broker: mosquitto is not installed\n");
        return 1;
    }
    ProgramDir dir;
    // What the ten exchanges take on the wire at 19200, frame gaps
    // included; the interval is the next whole millisecond above it.
    const auto wire = ph::cli::DataQueryWireTime(kBaud) * kAddresses;
    // The count is in microseconds: 250400 is 250.4 ms and becomes 251, while anything up to 50 ms
    // becomes 50.
    const int intervalMs = std::max(50, static_cast<int>(std::ceil(static_cast<double>(wire.count()) / 1000.0)));
    Figure("broker.wire_ms", static_cast<double>(wire.count()) / 1000.0, "%.2f");
    Figure("broker.interval_ms", intervalMs, "%.0f");

    Simulator sim;
    if (!sim.start({"--address", AddressList(), "--pace", std::to_string(kBaud)})) {
        std::fprintf(stderr, "bench_broker: simulator: %s\n", sim.error().c_str());
        return 1;
    }
    const std::string line = sim.slavePath();
    ph::mqtt::test::BrokerProcess broker(dir.path());
    if (!broker.start()) {
        std::fprintf(stderr, "bench_broker: broker: %s\n", broker.error().c_str());
        return 1;
    }
    // Subscribed before any poll starts, so the first records are not missed. The + matches
    // exactly one topic level below bench.
    ph::mqtt::test::BrokerSubscriber sub(broker.port(), "bench-far-end", {"bench/+"});
    if (!sub.start()) {
        std::fprintf(stderr, "bench_broker: the subscriber did not connect\n");
        return 1;
    }

    // The peer: the same poll into a file only.
    const Run floor = Measure(PollArgs(line, intervalMs, dir.path() + "/file.jsonl", 0), dir.path(), floorSeconds,
                              floorSeconds, "file");
    Report("file", floor);

    // The file-only poll has been stopped and reaped by now, which leaves the serial line to this
    // one.
    const Run mqtt = Measure(PollArgs(line, intervalMs, dir.path() + "/mqtt.jsonl", broker.port()), dir.path(), seconds,
                             sampleSeconds, "mqtt");
    // Let the far end catch up with the records the stop drained.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Report("mqtt", mqtt);
    // Sequence numbers are kept per topic, so the same number under two topics counts twice, while
    // a QoS 1 redelivery under one topic counts once.
    std::map<std::string, std::set<std::string>> seen;
    std::size_t arrived = 0;
    for (const auto& m : sub.received()) {
        const auto p = m.payload.find("\"seq\": ");
        if (p == std::string::npos) continue;  // bench/status
        ++arrived;
        // The key is the text from "seq" up to the next comma, such as "seq": 42; without a comma
        // it runs to the end of the payload.
        seen[m.topic].insert(m.payload.substr(p, m.payload.find(',', p) - p));
    }
    std::size_t distinct = 0;
    for (const auto& [topic, seqs] : seen) distinct += seqs.size();
    Figure("broker.mqtt.arrived", static_cast<double>(arrived), "%.0f");
    // Uses the distinct count, because duplicates in `arrived` could hide a loss: 500 records with
    // 498 distinct numbers gives 2 missing, however many messages came in.
    Figure("broker.mqtt.missing", static_cast<double>(mqtt.records) - static_cast<double>(distinct), "%.0f");
    // The poll ran its second of warm-up besides the measured span.
    Figure("broker.mqtt.records_per_s", static_cast<double>(distinct) / (mqtt.seconds + 1.0), "%.1f");
    // Each interval yields one record per address, so 251 ms with ten addresses gives 39.8 per
    // second.
    Figure("broker.mqtt.expected_per_s", 1000.0 * kAddresses / intervalMs, "%.1f");
    // Goes to stderr, which keeps the tool's messages out of the figures on stdout.
    std::fputs(Slurp(dir.path() + "/mqtt.err").c_str(), stderr);
    unlink((dir.path() + "/file.jsonl").c_str());
    // The file-only run is reported but does not affect the exit status.
    return mqtt.exitCode == 0 && distinct == mqtt.records ? 0 : 1;
}
