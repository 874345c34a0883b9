// How quickly the tool does what it is told at the edges of its life.
// Stop: from a signal to the end of the process, while the tool polls the
// simulator (drifting values) at 50 ms, for SIGTERM, SIGINT and SIGHUP,
// beside SIGKILL, the kernel's own teardown and so the floor. Start-up:
// from exec to the port decided, with a regular comm.set (the port
// opens), none, and a FIFO at comm.set. Every round runs every case once,
// interleaved, so load on the machine falls on all of them alike.
//
//   bench_stop [--rounds N]
#include <sys/stat.h>

#include <map>
#include <random>
#include <thread>

#include "bench_sim.h"

namespace {

using namespace ph::bench;
using ph::e2e::LineChild;

double Ms(Clock::duration d) { return Micros(d) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    }
    ProgramDir polling, missing, fifo;
    ::unlink((missing.path() + "/comm.set").c_str());
    ::unlink((fifo.path() + "/comm.set").c_str());
    if (::mkfifo((fifo.path() + "/comm.set").c_str(), 0644) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    Simulator sim;
    if (!sim.start({"--link", polling.com1()})) {
        std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
        return 1;
    }

    const std::pair<const char*, int> stops[] = {
        {"sigterm", SIGTERM}, {"sigint", SIGINT}, {"sighup", SIGHUP}, {"sigkill", SIGKILL}};
    const std::pair<const char*, const ProgramDir*> starts[] = {
        {"regular", &polling}, {"missing", &missing}, {"fifo", &fifo}};
    std::map<std::string, std::vector<double>> stopMs, startMs;
    int bad = 0;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> phase(0, 50);

    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, signal] : stops) {
            LineChild tool({POLLING_TOOL_CHILD, polling.path()});
            if (tool.line() != "open 1" || tool.line() != "polling") {
                std::fprintf(stderr, "round %d, %s: the tool did not come up polling\n", round, name);
                return 1;
            }
            // Anywhere within a tick: before, during or after a request.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase(rng)));
            const auto sent = Clock::now();
            const std::string end = tool.stopWith(signal);
            stopMs[name].push_back(Ms(Clock::now() - sent));
            const std::string lock = ph::e2e::SerialLockFile(polling.com1());
            if (signal == SIGKILL) {
                ::unlink(lock.c_str());  // what a killed tool leaves
                continue;
            }
            if (end != "exit 0" || !lock.empty()) {
                std::fprintf(stderr, "round %d, %s: %s%s\n", round, name, end.c_str(),
                             lock.empty() ? "" : ", lock file left");
                ++bad;
                ::unlink(lock.c_str());
            }
        }
        for (const auto& [name, dir] : starts) {
            const auto started = Clock::now();
            LineChild tool({POLLING_TOOL_CHILD, dir->path()});
            const std::string said = tool.line();
            startMs[name].push_back(Ms(Clock::now() - started));
            const std::string expected = dir == &polling ? "open 1" : "open 0";
            if (said != expected) {
                std::fprintf(stderr, "round %d, start-up with %s comm.set: '%s'\n", round, name, said.c_str());
                ++bad;
            }
            if (tool.stopWith(SIGTERM) != "exit 0") ++bad;
        }
    }

    for (const auto& [name, ms] : stopMs) {
        Figure("stop." + std::string(name) + ".median_ms", Percentile(ms, 0.5));
        Figure("stop." + std::string(name) + ".max_ms", Percentile(ms, 1.0));
    }
    for (const auto& [name, ms] : startMs) {
        Figure("startup." + std::string(name) + ".median_ms", Percentile(ms, 0.5));
        Figure("startup." + std::string(name) + ".max_ms", Percentile(ms, 1.0));
    }
    Figure("stop.rounds", rounds, "%.0f");
    Figure("stop.bad", bad, "%.0f");
    return bad == 0 ? 0 : 1;
}
