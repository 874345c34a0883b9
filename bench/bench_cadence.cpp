// The timed loop as an operator runs it: the interval set to 50 ms and the
// loop started with the window's own button, against the simulator on a
// pseudo-terminal. It prints how evenly the ticks come, whether every
// request the sensor saw was answered on screen, what polling costs in
// CPU, and whether the tool's memory stays put.
//
// Beside it, at the same time, a bare C loop sleeps to the same 50 ms
// deadlines and polls a simulator of its own: the timer and scheduler
// jitter, and the CPU, that no program on this machine can beat.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <termios.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Statements, as the header's own are, so `if (x) CALLGRIND_...;` keeps a body.
#define CALLGRIND_START_INSTRUMENTATION \
    do {                                \
    } while (0)
#define CALLGRIND_STOP_INSTRUMENTATION \
    do {                               \
    } while (0)
#endif

#include "app/tool_startup.h"
#include "bench_reply_check.h"
#include "bench_sim.h"
#include "ui/fonts.h"

namespace {

using ph::bench::Clock;
using ph::bench::Figure;
using ph::bench::Percentile;

struct Options {
    int ticks = 2000;
    int intervalMs = 50;
    long pace = 9600;
    int sampleSeconds = 60;
    // Diagnostic: poll with the window hidden, so nothing is painted; the
    // difference to a normal run is what painting the changes costs.
    bool hidden = false;
    // Under callgrind (--instr-atstart=no): count the floor window's ticks
    // instead of the tool's.
    bool callgrindFloor = false;
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Heap {
    long inUseKiB = 0;  // malloc'd and not yet freed
    long arenaKiB = 0;  // what the allocator has taken from the system for it
};

Heap HeapKiB() {
    const struct mallinfo2 m = ::mallinfo2();
    return {static_cast<long>((m.uordblks + m.hblkhd) / 1024), static_cast<long>((m.arena + m.hblkhd) / 1024)};
}

// Every thread of the process, user and system.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The bare loop, in a child forked before the toolkit starts any thread.
// It waits for the go byte so that both loops run over the same seconds,
// then sleeps to absolute deadlines, as a precise timer does, and on each
// deadline sends the same request to a simulator of its own and reads the
// reply: the least any program pays for this poll in jitter and CPU.
class BareLoop {
public:
    struct Result {
        std::vector<double> intervalsMs;
        double cpuSeconds = 0;
        long lost = 0;
    };

    BareLoop(const Options& o, std::string line, std::string out) : line_(std::move(line)), out_(std::move(out)) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char go = 0;
            if (::read(fds[0], &go, 1) != 1) ::_exit(1);
            ::_exit(Run(o));
        }
        ::close(fds[0]);
        go_ = fds[1];
    }
    ~BareLoop() {
        if (go_ >= 0) ::close(go_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    void go() {
        if (go_ < 0) return;
        const char c = 1;
        if (::write(go_, &c, 1) != 1) {
        }
        ::close(go_);
        go_ = -1;
    }

    Result result() {
        Result r;
        if (pid_ <= 0) return r;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        std::ifstream in(out_);
        in >> r.cpuSeconds >> r.lost;
        for (double d; in >> d;) r.intervalsMs.push_back(d);
        ::unlink(out_.c_str());
        return r;
    }

private:
    static constexpr std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    static constexpr std::size_t kReplySize = 11;

    int Run(const Options& o) const {
        const int fd = ::open(line_.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return 1;
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        const auto step = std::chrono::milliseconds(o.intervalMs);
        auto next = Clock::now();
        std::vector<double> at;
        at.reserve(static_cast<std::size_t>(o.ticks) + 1);
        long lost = 0;
        double cpuAtFirstTick = 0;
        for (int i = 0; i <= o.ticks; ++i) {
            next += step;
            std::this_thread::sleep_until(next);
            const auto now = Clock::now();
            if (i == 0) cpuAtFirstTick = CpuSeconds();
            at.push_back(Millis(now.time_since_epoch()));
            if (::write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) {
                ++lost;
                continue;
            }
            std::uint8_t reply[64];
            std::size_t got = 0;
            while (got < kReplySize) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, o.intervalMs - 5) <= 0) break;
                const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got != kReplySize) ++lost;
        }
        const double cpuSeconds = CpuSeconds() - cpuAtFirstTick;
        ::close(fd);
        FILE* f = std::fopen(out_.c_str(), "w");
        if (!f) return 1;
        std::fprintf(f, "%.6f %ld\n", cpuSeconds, lost);
        for (std::size_t i = 1; i < at.size(); ++i) std::fprintf(f, "%.4f\n", at[i] - at[i - 1]);
        std::fclose(f);
        return 0;
    }

    std::string line_;
    std::string out_;
    pid_t pid_ = -1;
    int go_ = -1;
};

void ReportTicks(const std::string& key, const std::vector<double>& ms, int intervalMs) {
    int within = 0;
    long missed = 0;
    for (const double d : ms) {
        if (std::fabs(d - intervalMs) <= 2.0) ++within;
        missed += std::max(0L, std::lround(d / intervalMs) - 1);
    }
    Figure(key + ".intervals", static_cast<double>(ms.size()), "%.0f");
    Figure(key + ".median_ms", Percentile(ms, 0.5), "%.3f");
    Figure(key + ".p0_1_ms", Percentile(ms, 0.001), "%.3f");
    Figure(key + ".p99_9_ms", Percentile(ms, 0.999), "%.3f");
    Figure(key + ".max_ms", ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), "%.3f");
    Figure(key + ".within_2ms_pct", ms.empty() ? 0 : 100.0 * within / static_cast<double>(ms.size()), "%.2f");
    Figure(key + ".missed_ticks", static_cast<double>(missed), "%.0f");
}

// The floor window, run in the same process right after the tool: the
// window's size and grey through its palette, and one 36-point label
// whose text changes on every tick. What any Qt window that shows a
// changing value at this rate pays.
double FloorWindowCpuPct(int ticks, int intervalMs, bool instrument) {
    QWidget window;
    window.setFixedSize(828, 654);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    QLabel label("0", &window);
    label.setFont(ph::RequestFont("宋体", 36));
    label.setGeometry(128, 120, 193, 52);
    window.show();
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(intervalMs);
    int n = 0;
    double cpuAtFirst = 0, cpuAtLast = 0;
    Clock::time_point first{}, last{};
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (n == 0) {
            if (instrument) CALLGRIND_START_INSTRUMENTATION;
            cpuAtFirst = CpuSeconds();
            first = Clock::now();
        }
        label.setText(QString::number(n));
        if (++n > ticks) {
            if (instrument) CALLGRIND_STOP_INSTRUMENTATION;
            cpuAtLast = CpuSeconds();
            last = Clock::now();
            loop.quit();
        }
    });
    QTimer::singleShot(200, &timer, [&] { timer.start(); });
    loop.exec();
    const double wall = Millis(last - first) / 1000;
    return wall > 0 ? 100 * (cpuAtLast - cpuAtFirst) / wall : 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_cadence [--ticks N | --seconds S] [--interval MS] [--pace BAUD|0] "
                 "[--sample-seconds S] [--hidden] [--callgrind-floor]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--ticks" && more) o.ticks = std::atoi(argv[++i]);
        else if (a == "--seconds" && more) seconds = std::atoi(argv[++i]);
        else if (a == "--interval" && more) o.intervalMs = std::atoi(argv[++i]);
        else if (a == "--pace" && more) o.pace = std::atol(argv[++i]);
        else if (a == "--sample-seconds" && more) o.sampleSeconds = std::atoi(argv[++i]);
        else if (a == "--hidden") o.hidden = true;
        else if (a == "--callgrind-floor") o.callgrindFloor = true;
        else return Usage();
    }
    // The window refuses intervals outside 50..60000 ms.
    if (o.intervalMs < 50 || o.intervalMs > 60000 || o.sampleSeconds < 1) return Usage();
    if (seconds > 0) o.ticks = seconds * 1000 / o.intervalMs;
    if (o.ticks < 2) return Usage();

    ph::bench::ProgramDir dir;
    const std::string log = dir.path() + "/requests.log";
    std::vector<std::string> pace;
    if (o.pace > 0) pace = {"--pace", std::to_string(o.pace)};
    ph::bench::Simulator sim, floorSim;
    // A sensor whose values wander several steps between two ticks, so the
    // value boxes repaint on (almost) every tick.
    std::vector<std::string> simArgs{"--drift-ms", "10", "--link", dir.com1(), "--log", log};
    simArgs.insert(simArgs.end(), pace.begin(), pace.end());
    std::vector<std::string> floorArgs{"--drift-ms", "10"};
    floorArgs.insert(floorArgs.end(), pace.begin(), pace.end());
    if (!sim.start(simArgs) || !floorSim.start(floorArgs)) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 1;
    }
    BareLoop bare(o, floorSim.slavePath(), dir.path() + "/bare.txt");

    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ph::ConfigureApplication();
    const auto tool = ph::StartTool(QString::fromStdString(dir.path()));
    if (!tool->port.PortOpen()) {
        std::fprintf(stderr, "the tool did not open COM1 (%s)\n", tool->port.devicePath().c_str());
        return 1;
    }
    ph::frmMain& w = tool->window;
    if (o.hidden) w.hide();

    std::vector<Clock::time_point> ticks;
    ticks.reserve(static_cast<std::size_t>(o.ticks) + 1);
    long good = 0, wrong = 0;
    struct Sample {
        double at;  // seconds into polling
        ph::bench::Resident resident;
        Heap heap;
    };
    std::vector<Sample> rss;
    const int ticksPerSample = std::max(1, o.sampleSeconds * 1000 / o.intervalMs);
    double cpuAtStart = 0, cpuAtEnd = 0, simCpuAtStart = 0, simCpuAtEnd = 0;
    long rssStart = 0;
    ph::bench::Resident splitStart, splitEnd;

    // Connected after the window's own handler, so each stamp is taken
    // with the tick's request already written to the line.
    QObject::connect(w.Timer2, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        ticks.push_back(now);
        if (ticks.size() == 1) {
            if (!o.callgrindFloor) CALLGRIND_START_INSTRUMENTATION;
            cpuAtStart = CpuSeconds();
            simCpuAtStart = ph::bench::ProcessCpuSeconds(sim.pid());
        }
        if ((ticks.size() - 1) % static_cast<std::size_t>(ticksPerSample) == 0)
            rss.push_back({Millis(now - ticks.front()) / 1000, ph::bench::ResidentSplit(), HeapKiB()});
        if (ticks.size() == static_cast<std::size_t>(o.ticks) + 1) {
            if (!o.callgrindFloor) CALLGRIND_STOP_INSTRUMENTATION;
            cpuAtEnd = CpuSeconds();
            simCpuAtEnd = ph::bench::ProcessCpuSeconds(sim.pid());
            rss.push_back({Millis(now - ticks.front()) / 1000, ph::bench::ResidentSplit(), HeapKiB()});
            w.on_cmdStopOnce_Click();
            // The last reply is still on its way.
            QTimer::singleShot(500, &app, &QCoreApplication::quit);
        }
    });
    // Each tick empties txtState and its reply fills it, so the text proves
    // the reply was decoded; the boxes must read what its bytes say.
    tool->port.setOnComm([&] {
        w.on_MSComm1_OnComm();
        if (tool->port.CommEvent() != ph::comEvReceive) return;
        if (ph::bench::WindowShowsItsReply(w))
            ++good;
        else
            ++wrong;
    });

    // Started once the window has settled, from the operator's controls.
    QTimer::singleShot(200, &app, [&] {
        rssStart = ph::bench::ResidentKiB();
        splitStart = ph::bench::ResidentSplit();
        w.txtTimerSet->setText(QString::number(o.intervalMs));
        bare.go();
        w.on_cmdOneM_Click();
        if (!w.Timer2->isActive()) {
            std::fprintf(stderr, "the loop did not start\n");
            app.exit(1);
        }
    });
    // Nothing runs forever, whatever goes wrong.
    QTimer::singleShot(static_cast<int>(std::min<long>(static_cast<long>(o.ticks) * o.intervalMs * 2 + 30000,
                                                       std::numeric_limits<int>::max())),
                       &app, [&] {
                           std::fprintf(stderr, "cadence run overran; stopping\n");
                           app.exit(1);
                       });
    const int rc = app.exec();

    std::vector<double> intervals;
    for (std::size_t i = 1; i < ticks.size(); ++i) intervals.push_back(Millis(ticks[i] - ticks[i - 1]));
    const double wall = ticks.size() > 1 ? Millis(ticks.back() - ticks.front()) / 1000 : 0;
    const long onWire = static_cast<long>(ph::bench::ReadLineCount(log));
    const long lost = std::max(0L, onWire - good - wrong);
    const long rssEnd = ph::bench::ResidentKiB();
    splitEnd = ph::bench::ResidentSplit();
    long rssMax = rssStart;
    for (const auto& s : rss) rssMax = std::max(rssMax, s.resident.totalKiB);

    Figure("cadence.interval_ms", o.intervalMs, "%.0f");
    Figure("cadence.pace_baud", static_cast<double>(o.pace), "%.0f");
    Figure("cadence.seconds", wall, "%.1f");
    ReportTicks("cadence.tool", intervals, o.intervalMs);
    const BareLoop::Result floor = bare.result();
    ReportTicks("cadence.floor", floor.intervalsMs, o.intervalMs);
    Figure("cadence.floor.replies_lost", static_cast<double>(floor.lost), "%.0f");
    Figure("cadence.floor.cpu_pct", wall > 0 ? 100 * floor.cpuSeconds / wall : 0, "%.3f");
    Figure("cadence.requests_on_wire", static_cast<double>(onWire), "%.0f");
    Figure("cadence.replies_shown", static_cast<double>(good), "%.0f");
    Figure("cadence.replies_wrong", static_cast<double>(wrong), "%.0f");
    Figure("cadence.replies_lost", static_cast<double>(lost), "%.0f");
    Figure("cadence.tool.cpu_pct", wall > 0 ? 100 * (cpuAtEnd - cpuAtStart) / wall : 0, "%.3f");
    Figure("cadence.sim.cpu_pct", wall > 0 ? 100 * (simCpuAtEnd - simCpuAtStart) / wall : 0, "%.3f");
    Figure("cadence.rss_start_kib", static_cast<double>(rssStart), "%.0f");
    Figure("cadence.rss_end_kib", static_cast<double>(rssEnd), "%.0f");
    Figure("cadence.rss_max_kib", static_cast<double>(rssMax), "%.0f");
    Figure("cadence.rss_anon_start_kib", static_cast<double>(splitStart.anonKiB), "%.0f");
    Figure("cadence.rss_anon_end_kib", static_cast<double>(splitEnd.anonKiB), "%.0f");
    Figure("cadence.rss_file_start_kib", static_cast<double>(splitStart.fileKiB), "%.0f");
    Figure("cadence.rss_file_end_kib", static_cast<double>(splitEnd.fileKiB), "%.0f");
    // A resident size that creeps while the heap in use stays put is the
    // allocator's free lists, not memory the tool holds on to.
    std::printf("cadence.rss_samples");
    for (const Sample& s : rss) std::printf(" %.0fs=%ld", s.at, s.resident.totalKiB);
    std::printf("\ncadence.rss_anon_samples");
    for (const Sample& s : rss) std::printf(" %.0fs=%ld", s.at, s.resident.anonKiB);
    std::printf("\ncadence.rss_file_samples");
    for (const Sample& s : rss) std::printf(" %.0fs=%ld", s.at, s.resident.fileKiB);
    std::printf("\ncadence.heap_in_use_samples");
    for (const Sample& s : rss) std::printf(" %.0fs=%ld", s.at, s.heap.inUseKiB);
    std::printf("\ncadence.heap_arena_samples");
    for (const Sample& s : rss) std::printf(" %.0fs=%ld", s.at, s.heap.arenaKiB);
    std::printf("\n");
    if (rss.size() > 1) {
        Figure("cadence.heap_in_use_growth_kib", static_cast<double>(rss.back().heap.inUseKiB - rss.front().heap.inUseKiB),
               "%.0f");
        Figure("cadence.heap_arena_growth_kib", static_cast<double>(rss.back().heap.arenaKiB - rss.front().heap.arenaKiB),
               "%.0f");
        const ph::bench::Resident& first = rss.front().resident;
        const ph::bench::Resident& last = rss.back().resident;
        Figure("cadence.rss_growth_while_polling_kib", static_cast<double>(last.totalKiB - first.totalKiB), "%.0f");
        Figure("cadence.rss_anon_growth_while_polling_kib", static_cast<double>(last.anonKiB - first.anonKiB), "%.0f");
        Figure("cadence.rss_file_growth_while_polling_kib", static_cast<double>(last.fileKiB - first.fileKiB), "%.0f");
    }
    if (!o.hidden && rc == 0) {
        w.hide();
        Figure("cadence.floor_window.cpu_pct", FloorWindowCpuPct(std::min(o.ticks, 2000), o.intervalMs, o.callgrindFloor), "%.3f");
    }
    return rc != 0 ? rc : (lost == 0 && wrong == 0 && floor.lost == 0 ? 0 : 1);
}
