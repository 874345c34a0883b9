// Start-up as the operator sees it on an X server: from exec of the
// shipped binary to its first paint arriving at the server, with the port
// of comm.set opened by the Load (a simulator behind COM1). Beside it, in
// the same run and taking turns start by start, the floor: a Qt window of
// the same size showing one label of the window's Chinese text in the
// window's font. Once each window is painted, and again after it has
// settled, its memory is read from /proc: resident, proportional and
// private dirty, beside a floor window showing the tool's fonts.
//
//   bench_startup [RUNS]      (needs DISPLAY; scripts/bench.sh runs it under Xvfb)
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_sim.h"

namespace {

using ph::bench::Clock;
using ph::bench::Figure;
using ph::bench::Percentile;

struct Memory {
    long rssKiB = 0, pssKiB = 0, privateDirtyKiB = 0;
};

Memory ReadMemory(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        long v = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld", &v) == 1) m.rssKiB = v;
        else if (std::sscanf(line.c_str(), "Pss: %ld", &v) == 1) m.pssKiB = v;
        else if (std::sscanf(line.c_str(), "Private_Dirty: %ld", &v) == 1) m.privateDirtyKiB = v;
    }
    return m;
}

struct Start {
    double ms = -1;  // exec to the first painted pixels at the server
    Memory painted, settled;
    bool holds = false;  // had the device of `holding` open once painted
};


// The X side: a new top-level window mapped by the child, then polled
// until the window's grey shows at a spot every frame paints.
class Watcher {
public:
    Watcher() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        ok_ = true;
    }
    ~Watcher() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }

    // Waits for the next mapped top-level window, then for its paint.
    bool waitPainted(std::chrono::milliseconds patience) {
        const auto until = Clock::now() + patience;
        xcb_window_t mapped = 0;
        while (!mapped && Clock::now() < until) {
            xcb_generic_event_t* ev = xcb_poll_for_event(c_);
            if (!ev) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                if (!map->override_redirect) mapped = map->window;
            }
            free(ev);
        }
        while (mapped && Clock::now() < until) {
            xcb_get_image_reply_t* img = xcb_get_image_reply(
                c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, mapped, 3, 3, 1, 1, ~0u), nullptr);
            bool grey = false;
            if (img) {
                const uint8_t* p = xcb_get_image_data(img);
                grey = xcb_get_image_data_length(img) >= 3 && p[0] == 224 && p[1] == 224 && p[2] == 224;
                free(img);
            }
            if (grey) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

Start RunOnce(Watcher& x, const std::vector<std::string>& argv, const std::string& holding = {}) {
    Start s;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (x.waitPainted(std::chrono::seconds(10))) {
        s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        s.painted = ReadMemory(pid);
        s.holds = !holding.empty() && ph::e2e::HoldsOpen(pid, holding);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s.settled = ReadMemory(pid);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return s;
}

void ReportMemory(const std::string& key, const std::vector<Start>& runs) {
    std::vector<double> rss, pss, dirty;
    for (const Start& s : runs) {
        rss.push_back(static_cast<double>(s.settled.rssKiB));
        pss.push_back(static_cast<double>(s.settled.pssKiB));
        dirty.push_back(static_cast<double>(s.settled.privateDirtyKiB));
    }
    Figure(key + ".rss_kib", Percentile(rss, 0.5), "%.0f");
    Figure(key + ".pss_kib", Percentile(pss, 0.5), "%.0f");
    Figure(key + ".private_dirty_kib", Percentile(dirty, 0.5), "%.0f");
}

double MedianMs(const std::vector<Start>& runs) {
    std::vector<double> ms;
    for (const Start& s : runs) ms.push_back(s.ms);
    return Percentile(ms, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    Watcher x;
    if (runs < 1 || !x.ok()) {
        std::fprintf(stderr, "usage: bench_startup [RUNS], with an X display\n");
        return 2;
    }
    // The shipped binary, copied into a program folder of its own with a
    // comm.set for COM1 and a simulator behind COM1.
    ph::bench::ProgramDir dir;
    const std::string tool = dir.path() + "/ph-sensor-tool";
    if (std::system(("cp '" SHIPPED_TOOL "' '" + tool + "'").c_str()) != 0) return 1;
    ph::bench::Simulator sim;
    if (!sim.start({"--link", dir.com1()})) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 1;
    }

    std::vector<Start> toolRuns, floorRuns, fontRuns;
    int failed = 0, closedPort = 0;
    for (int i = 0; i < runs; ++i) {
        for (auto [list, args] : {std::pair{&toolRuns, std::vector<std::string>{tool}},
                                  std::pair{&floorRuns, std::vector<std::string>{FLOOR_WINDOW, "--label"}},
                                  std::pair{&fontRuns, std::vector<std::string>{FLOOR_WINDOW, "--fonts"}}}) {
            const Start s = RunOnce(x, args, list == &toolRuns ? sim.slavePath() : std::string());
            if (list == &toolRuns && !s.holds) ++closedPort;
            if (s.ms < 0) ++failed;
            else list->push_back(s);
        }
    }
    Figure("startup.runs", runs, "%.0f");
    Figure("startup.failed", failed, "%.0f");
    Figure("startup.tool.port_closed_runs", closedPort, "%.0f");
    const double toolMs = MedianMs(toolRuns), floorMs = MedianMs(floorRuns);
    Figure("startup.tool.median_ms", toolMs);
    Figure("startup.floor.median_ms", floorMs);
    Figure("startup.tool_over_floor.ratio", floorMs > 0 ? toolMs / floorMs : 0, "%.2f");
    ReportMemory("startup.tool", toolRuns);
    ReportMemory("startup.floor_fonts", fontRuns);
    ReportMemory("startup.floor", floorRuns);
    return failed == 0 && closedPort == 0 ? 0 : 1;
}
