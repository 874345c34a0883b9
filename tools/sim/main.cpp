// ph-sensor-sim: the pH sensor as a MODBUS RTU slave on a pseudo-terminal,
// so the tool can be run and tested without hardware. The protocol lives in
// sensor_model; this file is the line: pty, options, timing and faults.
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "link/port_lock.h"
#include "link/port_target.h"
#include "link/settings_folder.h"
#include "protocol/hex_text.h"
#include "sim/sensor_bus.h"
#include "sim/sensor_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using ph::sim::Bytes;
using std::chrono::milliseconds;

constexpr const char* kUsage =
    "usage: ph-sensor-sim [options]\n"
    "  --address N[,M...]   station address (1..247, default 1); a list puts that many\n"
    "                       sensors on the line, each with its own registers and drift\n"
    "  --fixed              no drift: registers keep their values\n"
    "  --drift-ms N         one drift step every N ms (default 500)\n"
    "  --set [ADDR:]REG=VALUE  start register REG (0..31) at VALUE (-32768..65535), on\n"
    "                       every sensor or only the one that starts at ADDR\n"
    "  --mute ADDR:FROM:COUNT  the sensor that starts at ADDR ignores the line (no reply,\n"
    "                       broadcasts unheard) from its FROMth request to its own station\n"
    "                       for COUNT such requests, then answers again; may be repeated\n"
    "  --link DIR/COMn      symlink to the line, removed again on exit; replaces only a\n"
    "                       dangling link or one to a pty, never a file or a real port\n"
    "  --link COMn          the same in the folder where the tool beside this program\n"
    "                       looks for COMn (~/.config/ph-sensor-tool for an installed copy)\n"
    "  --tty PATH           serve an existing tty instead of a new pty\n"
    "  --baud N             line speed set on --tty (default 9600)\n"
    "  --log FILE           append one hex line per request received (valid check, any station)\n"
    "  --seed N             seed for drift and garbage (default: from the clock)\n"
    "faults (every Nth counts the replies the sensor gives):\n"
    "  --delay-ms N         answer N ms late\n"
    "  --pace BAUD          answer after the request's and the reply's wire time at BAUD\n"
    "  --drop-every N       give no reply every Nth time\n"
    "  --garbage-every N    send random bytes before every Nth reply\n"
    "  --corrupt-crc-every N  spoil the check of every Nth reply\n"
    "  --split              write each reply in two pieces with a pause between\n"
    "  --long-reply N       append N extra bytes to every reply\n"
    "  --close-after N      hang up the line after N replies and exit\n"
    "  --ignore-writes      acknowledge parameter writes without keeping them\n"
    "  --busy-every N       answer every Nth time with the exception \"server device busy\"\n";

// A real master never pauses this long inside one frame; leftover bytes
// that old are noise and would only delay resynchronisation.
constexpr milliseconds kStaleFrame{1000};
constexpr milliseconds kSplitPause{20};
// Before hanging up, the tool gets time to take the last reply: the pty
// hands bytes to the slave side from a kernel work queue, so an empty
// input queue right after the write proves nothing; after the grace it
// does. The cap is for a tool that never reads.
constexpr milliseconds kHangupGrace{100};
constexpr milliseconds kHangupDrain{2000};
// A tool that sends but never reads cannot grow the simulator's memory.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024;
// The exception a busy slave answers with; --busy-every sends it.
constexpr std::uint8_t kServerDeviceBusy = 0x06;

struct RegisterStart {
    int address = 0;  // 0: every sensor
    int reg = 0;
    std::uint16_t value = 0;
};

struct Options {
    std::vector<std::uint8_t> addresses{1};
    bool fixed = false;
    std::vector<RegisterStart> sets;
    std::vector<ph::sim::Mute> mutes;
    bool ignoreWrites = false;
    std::string link;
    std::string tty;
    long baud = 9600;
    std::string log;
    std::optional<std::uint32_t> seed;
    long delayMs = 0;
    long driftMs = 500;
    long pace = 0;
    long dropEvery = 0;
    long garbageEvery = 0;
    long corruptEvery = 0;
    long busyEvery = 0;
    bool split = false;
    long longReply = 0;
    long closeAfter = 0;
};

// Thrown rather than exiting on the spot, so the link is removed on the
// way out whatever went wrong.
struct Fatal {
    std::string what;
};
[[noreturn]] void Fail(const std::string& what) { throw Fatal{what}; }

long Number(const char* text, long min, long max, const char* option) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        Fail(std::string(option) + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max) +
             ", got '" + text + "'");
    return v;
}

// Comma- or colon-separated numbers, each checked on its own.
std::vector<long> Numbers(const std::string& text, char sep, long min, long max, const char* option) {
    std::vector<long> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(sep, at);
        out.push_back(Number(text.substr(at, end - at).c_str(), min, max, option));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

std::vector<std::uint8_t> Addresses(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (long a : Numbers(text, ',', ph::sim::kMinAddress, ph::sim::kMaxAddress, "--address")) {
        const auto address = static_cast<std::uint8_t>(a);
        if (std::find(out.begin(), out.end(), address) != out.end())
            Fail("--address: " + std::to_string(a) + " is given twice");
        out.push_back(address);
    }
    return out;
}

RegisterStart StartValue(const std::string& s) {
    const auto eq = s.find('=');
    if (eq == std::string::npos) Fail("--set: expected [ADDR:]REG=VALUE, got '" + s + "'");
    RegisterStart r;
    std::string reg = s.substr(0, eq);
    const auto colon = reg.find(':');
    if (colon != std::string::npos) {
        r.address = static_cast<int>(Number(reg.substr(0, colon).c_str(), 1, 247, "--set"));
        reg = reg.substr(colon + 1);
    }
    r.reg = static_cast<int>(Number(reg.c_str(), 0, ph::sim::kRegisterCount - 1, "--set"));
    r.value = static_cast<std::uint16_t>(Number(s.substr(eq + 1).c_str(), -32768, 65535, "--set") & 0xFFFF);
    return r;
}

ph::sim::Mute MuteSpan(const std::string& s) {
    const std::vector<long> n = Numbers(s, ':', 1, 1000000000, "--mute");
    if (n.size() != 3 || n[0] > ph::sim::kMaxAddress) Fail("--mute: expected ADDR:FROM:COUNT, got '" + s + "'");
    return {static_cast<std::uint8_t>(n[0]), n[1], n[2]};
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--address") o.addresses = Addresses(value());
        else if (a == "--fixed") o.fixed = true;
        else if (a == "--ignore-writes") o.ignoreWrites = true;
        else if (a == "--set") o.sets.push_back(StartValue(value()));
        else if (a == "--mute") o.mutes.push_back(MuteSpan(value()));
        else if (a == "--link") o.link = value();
        else if (a == "--tty") o.tty = value();
        else if (a == "--baud") o.baud = Number(value(), 50, 4000000, "--baud");
        else if (a == "--log") o.log = value();
        else if (a == "--seed") o.seed = static_cast<std::uint32_t>(Number(value(), 0, 0xFFFFFFFFL, "--seed"));
        else if (a == "--delay-ms") o.delayMs = Number(value(), 0, 600000, "--delay-ms");
        else if (a == "--drift-ms") o.driftMs = Number(value(), 1, 600000, "--drift-ms");
        else if (a == "--pace") o.pace = Number(value(), 50, 4000000, "--pace");
        else if (a == "--drop-every") o.dropEvery = Number(value(), 1, 1000000, "--drop-every");
        else if (a == "--garbage-every") o.garbageEvery = Number(value(), 1, 1000000, "--garbage-every");
        else if (a == "--corrupt-crc-every") o.corruptEvery = Number(value(), 1, 1000000, "--corrupt-crc-every");
        else if (a == "--busy-every") o.busyEvery = Number(value(), 1, 1000000, "--busy-every");
        else if (a == "--split") o.split = true;
        else if (a == "--long-reply") o.longReply = Number(value(), 0, 4096, "--long-reply");
        else if (a == "--close-after") o.closeAfter = Number(value(), 1, 1000000000, "--close-after");
        else Fail("unknown option '" + a + "'\n" + kUsage);
    }
    return o;
}

bool Every(long n, long count) { return n > 0 && count % n == 0; }

// The wire time of some bytes at a baud rate, 10 bits per byte (start,
// eight data, stop).
Clock::duration WireTime(std::size_t bytes, long baud) {
    if (baud <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(
        static_cast<long long>(bytes) * 10 * 1000000 / baud));
}

bool MakeRaw(int fd, std::optional<long> baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (baud) {
        // Only the common rates; anything else keeps what the line has.
        static const std::pair<long, speed_t> kRates[] = {
            {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
            {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
            {230400, B230400}, {460800, B460800}, {921600, B921600},
        };
        for (const auto& [rate, code] : kRates) {
            if (rate == *baud) {
                ::cfsetispeed(&t, code);
                ::cfsetospeed(&t, code);
            }
        }
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The link is ours only while it still points at our line: another
// simulator may have taken the name since, and its link must stay.
class Link {
public:
    Link(std::string path, const std::string& target) : path_(std::move(path)), target_(target) {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) Fail("refusing to replace " + path_ + ": it exists and is not a symbolic link");
            // An operator's link to a real adapter is configuration, not
            // debris: only a dangling link or one to a pseudo-terminal
            // (what a killed simulator leaves) is taken over.
            if (!DanglingOrPty())
                Fail("refusing to replace " + path_ + ": it points at " + Target() +
                     ", which is not a pseudo-terminal (remove it yourself if it is stale)");
        }
        // A link left by a simulator that was killed is replaced; the
        // rename makes the switch atomic for a tool opening the port now.
        const std::string tmp = path_ + ".sim-" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(target.c_str(), tmp.c_str()) != 0) Fail("cannot create " + tmp + ": " + std::strerror(errno));
        if (::rename(tmp.c_str(), path_.c_str()) != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            Fail("cannot create " + path_ + ": " + std::strerror(e));
        }
    }
    ~Link() {
        if (Target() == target_) ::unlink(path_.c_str());
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

private:
    // Judged by what the link leads to, never by its text: a name such as
    // /dev/pts/../ttyS0 is a real port. O_PATH opens nothing, so a device
    // behind the link sees no open; its descriptor still tells the file's
    // type and the filesystem it lives on.
    bool DanglingOrPty() const {
        const int fd = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
        struct stat st {};
        struct statfs fs {};
        const bool pty = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::fstatfs(fd, &fs) == 0 &&
                         fs.f_type == DEVPTS_SUPER_MAGIC;
        ::close(fd);
        return pty;
    }

    std::string Target() const {
        char buf[4096];
        const ssize_t n = ::readlink(path_.c_str(), buf, sizeof buf - 1);
        return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
    }

    std::string path_;
    std::string target_;
};

// A bare COMn goes where the tool installed beside this program looks
// for it, so one command serves an installed copy and a build tree alike.
std::string LinkPath(const std::string& link) {
    if (link.find('/') != std::string::npos) return link;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) Fail(std::string("cannot find the simulator's own folder: ") + std::strerror(errno));
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    const std::string folder = ph::SettingsFolder(dir);
    if (const std::string reason = ph::EnsureFolder(folder); !reason.empty()) Fail("cannot create " + reason);
    return folder + "/" + link;
}

// A client killed while it held the line cannot clear the exclusive mode
// it set, and a pseudo-terminal keeps that mode as long as its master is
// open: every later open but root's would fail with EBUSY until the
// simulator restarts. A real port forgets the mode at its last close; this
// line forgets it whenever a client closes its side.
class ExclusiveModeReset {
public:
    ExclusiveModeReset(const std::string& slave, int holdFd) : hold_(holdFd) {
        if (hold_ < 0) return;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, slave.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0)
            std::fprintf(stderr,
                         "ph-sensor-sim: cannot watch %s for closes (%s): a client killed while it holds the line "
                         "leaves it refusing others until the simulator restarts\n",
                         slave.c_str(), std::strerror(errno));
    }
    ~ExclusiveModeReset() {
        if (fd_ >= 0) ::close(fd_);
    }
    ExclusiveModeReset(const ExclusiveModeReset&) = delete;
    ExclusiveModeReset& operator=(const ExclusiveModeReset&) = delete;

    int fd() const { return fd_; }
    void clientClosed() {
        char events[4096];
        while (::read(fd_, events, sizeof events) > 0) {
        }
        ::ioctl(hold_, TIOCNXCL);
    }

private:
    int hold_;
    int fd_ = -1;
};

struct Chunk {
    Clock::time_point due;
    Bytes bytes;
    bool endsReply = false;
};

class Simulator {
public:
    Simulator(const Options& o, int fd, int holdFd)
        : o_(o), fd_(fd), holdFd_(holdFd), bus_(o.addresses),
          rng_(o.seed ? *o.seed : static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {
        for (const RegisterStart& s : o.sets) {
            if (s.address == 0) {
                for (std::size_t i = 0; i < bus_.size(); ++i) bus_.sensor(i).setRegister(s.reg, s.value);
            } else if (ph::sim::SensorModel* m = bus_.startedAt(static_cast<std::uint8_t>(s.address))) {
                m->setRegister(s.reg, s.value);
            } else {
                Fail("--set: no sensor at address " + std::to_string(s.address));
            }
        }
        for (const ph::sim::Mute& m : o.mutes)
            if (!bus_.addMute(m)) Fail("--mute: no sensor at address " + std::to_string(m.address));
        for (std::size_t i = 0; i < bus_.size(); ++i) bus_.sensor(i).setIgnoreParameterWrites(o.ignoreWrites);
        if (!o.log.empty()) {
            log_ = std::fopen(o.log.c_str(), "a");
            if (!log_) Fail("cannot open " + o.log + ": " + std::strerror(errno));
        }
    }
    ~Simulator() {
        if (log_) std::fclose(log_);
    }
    void resetExclusiveModeWith(ExclusiveModeReset& reset) { exclusive_ = &reset; }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until a signal, a hang-up of a given tty, or --close-after.
    int run(const sigset_t& waitMask) {
        const milliseconds driftStep{o_.driftMs};
        auto nextDrift = Clock::now() + driftStep;
        while (!gStop) {
            const auto now = Clock::now();
            if (!o_.fixed && now >= nextDrift) {
                bus_.drift(rng_);
                nextDrift = now + driftStep;
            }
            if (framer_.pending() > 0 && now - lastByte_ > kStaleFrame) framer_.reset();
            release(now);
            if (closing_ && ((now >= closingAt_ + kHangupGrace && drained()) || now >= closingAt_ + kHangupDrain))
                return 0;

            auto wake = o_.fixed ? now + milliseconds(1000) : nextDrift;
            if (!queue_.empty()) wake = std::min(wake, queue_.front().due);
            if (framer_.pending() > 0) wake = std::min(wake, lastByte_ + kStaleFrame + milliseconds(1));
            if (closing_) wake = std::min(wake, now + milliseconds(10));
            const auto wait = std::max(Clock::duration::zero(), wake - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};

            pollfd fds[2] = {{fd_, static_cast<short>(closing_ ? 0 : POLLIN), 0},
                             {exclusive_ ? exclusive_->fd() : -1, POLLIN, 0}};
            pollfd& p = fds[0];
            if (!out_.empty()) p.events |= POLLOUT;
            const int r = ::ppoll(fds, 2, &ts, &waitMask);
            if (r < 0) {
                if (errno == EINTR) continue;
                Fail(std::string("poll: ") + std::strerror(errno));
            }
            if (r == 0) continue;
            if (fds[1].revents & POLLIN) exclusive_->clientClosed();
            if (p.revents & POLLOUT) flush();
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!receive()) return 0;
            }
        }
        return 0;
    }

private:
    // False when the line is gone for good.
    bool receive() {
        std::uint8_t buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            lastByte_ = Clock::now();
            for (const Bytes& frame : framer_.feed(buf, static_cast<std::size_t>(n))) answer(frame);
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // A pty master reads EIO only when no slave is open, and we hold
        // one; a given tty that hangs up stays hung up.
        if (holdFd_ >= 0) {
            ::poll(nullptr, 0, 10);
            return true;
        }
        std::fprintf(stderr, "ph-sensor-sim: the line hung up\n");
        return false;
    }

    void answer(const Bytes& request) {
        // Logged before the reply goes out: whoever sees a reply can rely
        // on the request being in the log already.
        if (log_) {
            std::fprintf(log_, "%s\n", ph::SpacedHex(request.data(), request.size()).c_str());
            std::fflush(log_);
        }
        const auto now = Clock::now();
        Bytes reply = bus_.handle(request);
        if (reply.empty()) return;
        if (o_.closeAfter > 0 && replies_ >= o_.closeAfter) return;
        ++replies_;
        const long k = replies_;
        const bool last = o_.closeAfter > 0 && k >= o_.closeAfter;
        if (Every(o_.dropEvery, k)) {
            hangupAfter_ = hangupAfter_ || last;
            return;
        }
        if (Every(o_.busyEvery, k)) {
            reply = {reply[0], static_cast<std::uint8_t>(reply[1] | 0x80), kServerDeviceBusy};
            ph::sim::AppendCrc(reply);
        }
        if (Every(o_.corruptEvery, k)) reply.back() ^= 0xFF;
        std::uniform_int_distribution<int> byte(0, 255);
        for (long i = 0; i < o_.longReply; ++i) reply.push_back(static_cast<std::uint8_t>(byte(rng_)));
        if (Every(o_.garbageEvery, k)) {
            std::uniform_int_distribution<int> count(1, 8);
            Bytes noise(static_cast<std::size_t>(count(rng_)));
            for (auto& b : noise) b = static_cast<std::uint8_t>(byte(rng_));
            reply.insert(reply.begin(), noise.begin(), noise.end());
        }

        // Replies leave in order, one after the other on the line.
        auto due = now + milliseconds(o_.delayMs) + WireTime(ph::sim::kRequestSize, o_.pace);
        due = std::max(due, lineFree_) + WireTime(reply.size(), o_.pace);
        if (o_.split && reply.size() > 1) {
            const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
            enqueue({due, Bytes(reply.begin(), reply.begin() + half), false});
            due += kSplitPause;
            enqueue({due, Bytes(reply.begin() + half, reply.end()), last});
        } else {
            enqueue({due, std::move(reply), last});
        }
        lineFree_ = due;
    }

    void enqueue(Chunk c) {
        std::size_t queued = out_.size();
        for (const Chunk& q : queue_) queued += q.bytes.size();
        if (queued + c.bytes.size() > kMaxQueuedBytes) return;
        queue_.push_back(std::move(c));
    }

    void release(Clock::time_point now) {
        while (!queue_.empty() && queue_.front().due <= now) {
            Chunk c = std::move(queue_.front());
            queue_.pop_front();
            out_.insert(out_.end(), c.bytes.begin(), c.bytes.end());
            if (c.endsReply) hangupAfter_ = true;
        }
        if (!out_.empty()) flush();
        if (hangupAfter_ && queue_.empty() && out_.empty() && !closing_) {
            closing_ = true;
            closingAt_ = now;
        }
    }

    void flush() {
        while (!out_.empty()) {
            const ssize_t n = ::write(fd_, out_.data(), out_.size());
            if (n > 0) {
                out_.erase(out_.begin(), out_.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: the tool is not reading; POLLOUT tells when to go on.
            // Anything else: the line is gone and the bytes with it.
            if (n < 0 && errno != EAGAIN) out_.clear();
            return;
        }
    }

    // The last reply has been taken off the line by the tool.
    bool drained() const {
        if (holdFd_ < 0) return true;
        int waiting = 0;
        return ::ioctl(holdFd_, FIONREAD, &waiting) != 0 || waiting == 0;
    }

    const Options& o_;
    int fd_;
    int holdFd_;
    ph::sim::SensorBus bus_;
    ph::sim::Framer framer_;
    std::mt19937 rng_;
    std::FILE* log_ = nullptr;
    ExclusiveModeReset* exclusive_ = nullptr;
    std::deque<Chunk> queue_;
    Bytes out_;
    Clock::time_point lineFree_{};
    Clock::time_point lastByte_{};
    long replies_ = 0;
    bool hangupAfter_ = false;
    bool closing_ = false;
    Clock::time_point closingAt_{};
};

int Serve(const Options& o) {
    std::signal(SIGPIPE, SIG_IGN);

    // The signals that end the simulator are taken only inside ppoll, so
    // the stop flag is never missed between a check and the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int fd = -1;
    int hold = -1;
    std::string linePath;
    ph::HeldLock ttyLock;
    if (!o.tty.empty()) {
        // Locked as the tool locks a port, under the device its links lead
        // to, so that no program of ours opens the line beside us.
        const ph::PortTarget target = ph::ResolveTarget(o.tty);
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string self = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "ph-sensor-sim";
        std::string why;
        if (target.isDevice() && target.error == 0 && !ttyLock.take(target.path, self.substr(self.rfind('/') + 1), why))
            Fail("cannot serve " + o.tty + ": it " + why);
        fd = ::open(o.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) Fail("cannot open " + o.tty + ": " + std::strerror(errno));
        if (!MakeRaw(fd, o.baud)) Fail("cannot set " + o.tty + " to raw mode: " + std::strerror(errno));
        linePath = o.tty;
    } else {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
            Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        const char* name = ::ptsname(fd);
        if (!name) Fail(std::string("ptsname: ") + std::strerror(errno));
        linePath = name;
        // Holding a slave descriptor keeps the master alive while the tool
        // closes and reopens its side, and fixes raw mode for the next open.
        hold = ::open(linePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (hold < 0) Fail("cannot open " + linePath + ": " + std::strerror(errno));
        if (!MakeRaw(hold, std::nullopt)) Fail("cannot set " + linePath + " to raw mode: " + std::strerror(errno));
    }

    int rc = 0;
    {
        std::optional<Link> link;
        if (!o.link.empty()) link.emplace(LinkPath(o.link), linePath);
        Simulator sim(o, fd, hold);
        ExclusiveModeReset exclusive(linePath, hold);
        sim.resetExclusiveModeWith(exclusive);
        // Scripts and tests wait for this line: by then the link exists.
        std::printf("%s: %s\n", o.tty.empty() ? "slave" : "tty", linePath.c_str());
        std::fflush(stdout);
        rc = sim.run(waitMask);
        ::close(fd);
        if (hold >= 0) ::close(hold);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Serve(Parse(argc, argv));
    } catch (const Fatal& f) {
        std::fprintf(stderr, "ph-sensor-sim: %s\n", f.what.c_str());
        return 2;
    }
}
