// Round trip of one data query, from the write of the request to the
// decoded reply painted in the window, beside what the same request costs
// a bare client and two independent MODBUS masters (libmodbus directly,
// and mbpoll) over the same kind of pseudo-terminal. Once straight through
// the pty, once with the simulator answering after the wire time at 9600
// baud, as a real sensor would.
//
// Every client has a simulator of its own (a pty has one reader), and the
// clients take turns request by request, so a slow second of the machine
// falls on all of them alike. The sensors' values wander, so every reply
// repaints the value boxes.
//
// The figure that matters is the tool minus the bare client: everything
// else (pty, scheduler, simulator) is in both.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <algorithm>
#include <memory>

#include "app/tool_startup.h"
#include "bench_reply_check.h"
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
// registers) and the start of every answer to it.
constexpr std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
constexpr std::uint8_t kReplyHead[] = {0x01, 0x03, 0x06};
constexpr std::size_t kReplySize = 11;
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
class BareClient {
public:
    explicit BareClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~BareClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;
    void one(Series& s, bool keep) {
        std::uint8_t reply[64];
        std::size_t got = 0;
        const auto t0 = Clock::now();
        if (fd_ < 0 || ::write(fd_, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) {
            ++s.bad;
            return;
        }
        while (got < kReplySize) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kPatienceMs) <= 0) break;
            const ssize_t n = ::read(fd_, reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const auto t1 = Clock::now();
        if (got != kReplySize || std::memcmp(reply, kReplyHead, sizeof kReplyHead) != 0) ++s.bad;
        else if (keep) s.us.push_back(Micros(t1 - t0));
    }

private:
    int fd_;
};

#if PH_HAVE_LIBMODBUS
// An independent master: each call writes the request and returns with
// the registers decoded. Its own per-request figure, with no printing.
class Libmodbus {
public:
    explicit Libmodbus(const std::string& path) : ctx_(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1)) {
        if (!ctx_ || modbus_set_slave(ctx_, 1) != 0 || modbus_connect(ctx_) != 0) {
            if (ctx_) modbus_free(ctx_);
            ctx_ = nullptr;
            return;
        }
        modbus_set_response_timeout(ctx_, kPatienceMs / 1000, 0);
    }
    ~Libmodbus() {
        if (!ctx_) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Libmodbus(const Libmodbus&) = delete;
    Libmodbus& operator=(const Libmodbus&) = delete;
    void one(Series& s, bool keep) {
        std::uint16_t regs[3] = {};
        const auto t0 = Clock::now();
        const int n = ctx_ ? modbus_read_registers(ctx_, 0, 3, regs) : -1;
        const auto t1 = Clock::now();
        if (n != 3) ++s.bad;
        else if (keep) s.us.push_back(Micros(t1 - t0));
    }

private:
    modbus_t* ctx_;
};
#endif

std::vector<std::string> MbpollArgs(const std::string& path, bool once) {
    const std::string stdbuf = ph::e2e::FindProgram("stdbuf");
    const std::string mbpoll = ph::e2e::FindProgram("mbpoll");
    if (stdbuf.empty() || mbpoll.empty()) return {};
    // With -v mbpoll prints each request just before the write and each
    // reply once it is whole; line-buffered, so each line comes as it is.
    std::vector<std::string> args{stdbuf, "-oL", mbpoll, "-v", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none",
                                  "-t", "4", "-r", "1", "-c", "3", "-l", "10", "-o", "1", path};
    if (once) args.insert(args.end() - 1, "-1");
    return args;
}

bool IsMbpollRequest(const std::string& line) { return line.rfind("[01][03]", 0) == 0; }
// A whole three-register reply: eleven bytes, each shown as <XX>.
bool IsMbpollReply(const std::string& line) {
    return line.rfind("<01><03><06>", 0) == 0 && std::count(line.begin(), line.end(), '<') == 11;
}

// Hands each line mbpoll prints, with the time it arrived, to onLine until
// that returns false, mbpoll goes quiet for the patience, or it ends.
template <typename OnLine>
void ReadLines(int out, OnLine onLine) {
    std::string pending;
    for (;;) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, kPatienceMs) <= 0) return;
        char buf[4096];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) return;
        const auto now = Clock::now();
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!onLine(line, now)) return;
        }
    }
}

void Reap(pid_t pid, int out, bool stop) {
    if (stop) ::kill(pid, SIGINT);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out);
}

// mbpoll for one poll (-1): its request line to its reply line. Its
// start-up is outside the figure.
void MbpollOnce(const std::string& path, Series& s, bool keep) {
    int out = -1;
    const pid_t pid = ph::e2e::SpawnPiped(MbpollArgs(path, true), true, out);
    if (pid < 0) {
        ++s.bad;
        return;
    }
    Clock::time_point request{};
    bool awaiting = false, done = false;
    ReadLines(out, [&](const std::string& line, Clock::time_point now) {
        if (IsMbpollRequest(line)) {
            request = now;
            awaiting = true;
        } else if (awaiting && line.rfind("<01>", 0) == 0) {
            done = true;
            if (!IsMbpollReply(line)) ++s.bad;
            else if (keep) s.us.push_back(Micros(now - request));
        }
        return !done;
    });
    if (!done) ++s.bad;
    Reap(pid, out, !done);
}

// mbpoll's own loop at its fastest (-l 10): how often it can poll.
bool MbpollPeriod(const std::string& path, int polls, Series& period) {
    int out = -1;
    const std::vector<std::string> args = MbpollArgs(path, false);
    if (args.empty()) return false;
    const pid_t pid = ph::e2e::SpawnPiped(args, true, out);
    if (pid < 0) return false;
    Clock::time_point last{};
    int seen = 0;
    ReadLines(out, [&](const std::string& line, Clock::time_point now) {
        if (!IsMbpollRequest(line)) return true;
        if (last != Clock::time_point{} && seen >= kWarmup) period.us.push_back(Micros(now - last));
        last = now;
        return ++seen < kWarmup + polls;
    });
    Reap(pid, out, true);
    return true;
}

// The tool as an operator runs it: the real window on the real Qt serial
// backend, one "query once" click at a time. The round trip ends when the
// reply handler has written the boxes and the window has painted them.
class ToolClicks {
public:
    explicit ToolClicks(ph::Tool& tool) : tool_(tool) {
        tool_.port.setOnComm([this] {
            tool_.window.on_MSComm1_OnComm();
            if (tool_.port.CommEvent() == ph::comEvReceive) replied_ = true;
        });
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] { timedOut_ = true; });
    }
    ~ToolClicks() {
        tool_.port.setOnComm([w = &tool_.window] { w->on_MSComm1_OnComm(); });
    }
    ToolClicks(const ToolClicks&) = delete;
    ToolClicks& operator=(const ToolClicks&) = delete;
    void one(Series& s, bool keep) {
        replied_ = timedOut_ = false;
        // The window empties txtState with each request and the handler
        // fills it, so the text proves this reply was decoded.
        watchdog_.start(kPatienceMs);
        const auto t0 = Clock::now();
        tool_.window.on_comDoOnce_Click();
        while (!replied_ && !timedOut_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The changed boxes are painted and flushed before the clock stops.
        QCoreApplication::sendPostedEvents(&tool_.window, QEvent::UpdateRequest);
        const auto t1 = Clock::now();
        watchdog_.stop();
        if (!replied_ || !ph::bench::WindowShowsItsReply(tool_.window)) ++s.bad;
        else if (keep) s.us.push_back(Micros(t1 - t0));
    }

private:
    ph::Tool& tool_;
    QTimer watchdog_;
    bool replied_ = false;
    bool timedOut_ = false;
};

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
        // Values wander several steps between two requests.
        std::vector<std::string> paceArgs{"--drift-ms", "10"};
        if (pace) paceArgs.insert(paceArgs.end(), {"--pace", std::to_string(pace)});
        ph::bench::Simulator toolSim, bareSim, libSim, mbSim;
        std::vector<std::string> toolArgs{"--link", dir.com1()};
        toolArgs.insert(toolArgs.end(), paceArgs.begin(), paceArgs.end());
        if (!toolSim.start(toolArgs) || !bareSim.start(paceArgs) || !libSim.start(paceArgs) || !mbSim.start(paceArgs)) {
            std::fprintf(stderr, "cannot start the simulator\n");
            return 1;
        }
        const auto tool = ph::StartTool(QString::fromStdString(dir.path()));
        if (!tool->port.PortOpen()) {
            std::fprintf(stderr, "the tool did not open COM1 (%s)\n", tool->port.devicePath().c_str());
            return 1;
        }
        const bool haveMbpoll = !MbpollArgs(mbSim.slavePath(), true).empty();

        Series bare, lib, mb, clicks;
        {
            BareClient bareClient(bareSim.slavePath());
#if PH_HAVE_LIBMODBUS
            Libmodbus libClient(libSim.slavePath());
#endif
            ToolClicks toolClient(*tool);
            for (int i = 0; i < kWarmup + requests; ++i) {
                const bool keep = i >= kWarmup;
                bareClient.one(bare, keep);
#if PH_HAVE_LIBMODBUS
                libClient.one(lib, keep);
#endif
                toolClient.one(clicks, keep);
                if (haveMbpoll && i < kWarmup + mbpollRequests) MbpollOnce(mbSim.slavePath(), mb, keep);
            }
        }
        Report("latency." + line + ".floor", bare);
        failures += bare.bad;
#if PH_HAVE_LIBMODBUS
        Report("latency." + line + ".libmodbus", lib);
        failures += lib.bad;
#else
        std::printf("latency.%s.libmodbus not-built\n", line.c_str());
#endif
        if (haveMbpoll) {
            Report("latency." + line + ".mbpoll", mb);
            failures += mb.bad;
            Series period;
            MbpollPeriod(mbSim.slavePath(), 200, period);
            Figure("latency." + line + ".mbpoll.period_median_us", Percentile(period.us, 0.5));
            Figure("latency." + line + ".mbpoll.period_p99_us", Percentile(period.us, 0.99));
        } else {
            std::printf("latency.%s.mbpoll not-installed\n", line.c_str());
        }
        Report("latency." + line + ".tool", clicks);
        failures += clicks.bad;
        Figure("latency." + line + ".tool_over_floor.median_us",
               Percentile(clicks.us, 0.5) - Percentile(bare.us, 0.5));
        Figure("latency." + line + ".tool_over_floor.p99_us",
               Percentile(clicks.us, 0.99) - Percentile(bare.us, 0.99));
    }
    return failures == 0 ? 0 : 1;
}
