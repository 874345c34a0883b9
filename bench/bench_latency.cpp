// Round trip of one data query, from the write of the request to the
// decoded reply in the window's boxes, beside what the same request costs
// a bare client and two independent MODBUS masters (libmodbus directly,
// and mbpoll in its own loop) on the same simulator over the same kind of
// pseudo-terminal. Once straight through the pty, once with the simulator
// answering after the wire time at 9600 baud, as a real sensor would.
//
// The figure that matters is the tool minus the bare client: everything
// else (pty, scheduler, simulator) is in both.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <memory>

#include "app/tool_startup.h"
#include "bench_sim.h"

#if PH_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {

using ph::bench::Clock;
using ph::bench::Figure;
using ph::bench::Micros;
using ph::bench::Percentile;

// The window's default data query (station 1, function 3, start 0, three
// registers) and the fixed simulator's answer to it.
constexpr std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
constexpr std::uint8_t kReply[] = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};
constexpr int kPatienceMs = 3000;
// The first requests of each client fill caches and page in code; they
// say nothing about the steady state.
constexpr int kWarmup = 50;

struct Series {
    std::vector<double> us;
    int bad = 0;  // lost, short or wrong replies
};

void Report(const std::string& key, const Series& s) {
    Figure(key + ".median_us", Percentile(s.us, 0.5));
    Figure(key + ".p99_us", Percentile(s.us, 0.99));
    Figure(key + ".max_us", s.us.empty() ? 0 : *std::max_element(s.us.begin(), s.us.end()));
    Figure(key + ".samples", static_cast<double>(s.us.size()), "%.0f");
    Figure(key + ".bad", s.bad, "%.0f");
}

// The floor: what any program pays for one request on this line. Plain
// blocking write, then poll and read until the whole reply is in.
Series BareClient(const std::string& path, int requests) {
    Series s;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        s.bad = requests;
        return s;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    for (int i = 0; i < kWarmup + requests; ++i) {
        std::uint8_t reply[64];
        std::size_t got = 0;
        const auto t0 = Clock::now();
        if (::write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) {
            ++s.bad;
            continue;
        }
        while (got < sizeof kReply) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPatienceMs) <= 0) break;
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const auto t1 = Clock::now();
        if (got != sizeof kReply || std::memcmp(reply, kReply, sizeof kReply) != 0) ++s.bad;
        else if (i >= kWarmup) s.us.push_back(Micros(t1 - t0));
    }
    ::close(fd);
    return s;
}

#if PH_HAVE_LIBMODBUS
// An independent master back to back: each call writes the request and
// returns with the registers decoded.
Series Libmodbus(const std::string& path, int requests) {
    Series s;
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        if (ctx) modbus_free(ctx);
        s.bad = requests;
        return s;
    }
    modbus_set_response_timeout(ctx, kPatienceMs / 1000, 0);
    for (int i = 0; i < kWarmup + requests; ++i) {
        std::uint16_t regs[3] = {};
        const auto t0 = Clock::now();
        const int n = modbus_read_registers(ctx, 0, 3, regs);
        const auto t1 = Clock::now();
        if (n != 3 || regs[0] != 700 || regs[1] != 65436 || regs[2] != 10) ++s.bad;
        else if (i >= kWarmup) s.us.push_back(Micros(t1 - t0));
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return s;
}
#endif

struct MbpollRun {
    bool ran = false;
    Series roundTrip;  // its request line to its reply line
    Series period;     // one poll to the next
};

// mbpoll polls in its own loop, no faster than every 10 ms, and has no
// poll count: it runs with -v (it then prints each request just before the
// write and each reply once it is whole), line-buffered, and is stopped
// once enough replies are in. Start-up is outside every figure.
MbpollRun Mbpoll(const std::string& path, int requests) {
    MbpollRun run;
    const std::string stdbuf = ph::e2e::FindProgram("stdbuf");
    const std::string mbpoll = ph::e2e::FindProgram("mbpoll");
    if (stdbuf.empty() || mbpoll.empty()) return run;
    std::vector<std::string> args{stdbuf, "-oL", mbpoll, "-v", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none",
                                  "-t", "4", "-r", "1", "-c", "3", "-l", "10", "-o", "1", path};
    int out = -1;
    const pid_t pid = ph::e2e::SpawnPiped(args, true, out);
    if (pid < 0) return run;
    run.ran = true;
    ph::bench::TimedLines lines(out);
    Clock::time_point lastRequest{}, request{};
    bool awaiting = false;
    int replies = 0;
    const std::string replyText = "<01><03><06><02><BC><FF><9C><00><0A><01><71>";
    while (replies < kWarmup + requests) {
        const bool more = lines.read(kPatienceMs, [&](const std::string& line, Clock::time_point now) {
            if (line.rfind("[01][03]", 0) == 0) {
                if (awaiting) ++run.roundTrip.bad;  // the last one never came back
                if (lastRequest != Clock::time_point{} && replies >= kWarmup)
                    run.period.us.push_back(Micros(now - lastRequest));
                lastRequest = request = now;
                awaiting = true;
            } else if (line.rfind("<01>", 0) == 0 && awaiting) {
                awaiting = false;
                if (line.rfind(replyText, 0) != 0) ++run.roundTrip.bad;
                else if (replies >= kWarmup) run.roundTrip.us.push_back(Micros(now - request));
                ++replies;
            }
        });
        if (!more) break;
    }
    ::kill(pid, SIGINT);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out);
    run.roundTrip.bad += std::max(0, kWarmup + requests - replies);
    return run;
}

// The tool as an operator runs it: the real window on the real Qt serial
// backend, one "query once" click at a time. The round trip ends when the
// window's reply handler has written the boxes.
Series ToolClicks(ph::Tool& tool, int requests) {
    Series s;
    bool replied = false;
    bool timedOut = false;
    Clock::time_point repliedAt{};
    tool.port.setOnComm([&] {
        tool.window.on_MSComm1_OnComm();
        if (tool.port.CommEvent() != ph::comEvReceive) return;
        repliedAt = Clock::now();
        replied = true;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] { timedOut = true; });
    // The window empties txtState with each request and the handler fills
    // it, so the text proves this reply was decoded; the boxes keep the
    // same values from the fixed simulator and must read right.
    const QString shown = " 01 03 06 02 BC FF 9C 00 0A 01 71";
    QLineEdit* phBox = tool.window.txtValue(0);
    QLineEdit* analysis = tool.window.txtValue(2);
    for (int i = 0; i < kWarmup + requests; ++i) {
        replied = timedOut = false;
        watchdog.start(kPatienceMs);
        const auto t0 = Clock::now();
        tool.window.on_comDoOnce_Click();
        while (!replied && !timedOut) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watchdog.stop();
        if (!replied || tool.window.txtState->toPlainText() != shown || phBox->text() != "7.00" ||
            analysis->text() != "10")
            ++s.bad;
        else if (i >= kWarmup) s.us.push_back(Micros(repliedAt - t0));
    }
    tool.port.setOnComm([w = &tool.window] { w->on_MSComm1_OnComm(); });
    return s;
}

int Usage() {
    std::fprintf(stderr, "usage: bench_latency [--requests N] [--mbpoll-requests N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless a display was chosen: the figure is the tool's
    // own path, not a compositor's.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ph::ConfigureApplication();

    int requests = 2000;
    int mbpollRequests = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--requests" && i + 1 < argc) requests = std::atoi(argv[++i]);
        else if (a == "--mbpoll-requests" && i + 1 < argc) mbpollRequests = std::atoi(argv[++i]);
        else return Usage();
    }
    if (requests < 1) return Usage();
    if (mbpollRequests < 0) mbpollRequests = requests;

    Figure("latency.requests", requests, "%.0f");
    int failures = 0;
    for (const long pace : {0L, 9600L}) {
        const std::string line = pace ? "paced" + std::to_string(pace) : "pty";
        ph::bench::ProgramDir dir;
        ph::bench::Simulator sim;
        std::vector<std::string> simArgs{"--fixed", "--link", dir.com1()};
        if (pace) simArgs.insert(simArgs.end(), {"--pace", std::to_string(pace)});
        if (!sim.start(simArgs)) {
            std::fprintf(stderr, "cannot start the simulator\n");
            return 1;
        }

        const Series bare = BareClient(sim.slavePath(), requests);
        Report("latency." + line + ".floor", bare);
        failures += bare.bad;

#if PH_HAVE_LIBMODBUS
        const Series lib = Libmodbus(sim.slavePath(), requests);
        Report("latency." + line + ".libmodbus", lib);
        failures += lib.bad;
#else
        std::printf("latency.%s.libmodbus not-built\n", line.c_str());
#endif

        const MbpollRun mb = Mbpoll(sim.slavePath(), mbpollRequests);
        if (mb.ran) {
            Report("latency." + line + ".mbpoll", mb.roundTrip);
            Figure("latency." + line + ".mbpoll.period_median_us", Percentile(mb.period.us, 0.5));
            Figure("latency." + line + ".mbpoll.period_p99_us", Percentile(mb.period.us, 0.99));
            failures += mb.roundTrip.bad;
        } else {
            std::printf("latency.%s.mbpoll not-installed\n", line.c_str());
        }

        const auto tool = ph::StartTool(QString::fromStdString(dir.path()));
        if (!tool->port.PortOpen()) {
            std::fprintf(stderr, "the tool did not open COM1 (%s)\n", tool->port.devicePath().c_str());
            return 1;
        }
        const Series clicks = ToolClicks(*tool, requests);
        Report("latency." + line + ".tool", clicks);
        failures += clicks.bad;
        Figure("latency." + line + ".tool_over_floor.median_us",
               Percentile(clicks.us, 0.5) - Percentile(bare.us, 0.5));
        Figure("latency." + line + ".tool_over_floor.p99_us",
               Percentile(clicks.us, 0.99) - Percentile(bare.us, 0.99));
    }
    return failures == 0 ? 0 : 1;
}
