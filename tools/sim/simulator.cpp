#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/hex_text.h"

namespace ph::sim {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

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

bool Every(long n, long count) { return n > 0 && count % n == 0; }

// The wire time of some bytes at a baud rate, 10 bits per byte (start,
// eight data, stop).
Clock::duration WireTime(std::size_t bytes, long baud) {
    if (baud <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(static_cast<long long>(bytes) * 10 * 1000000 / baud));
}

// The request log is appended to; only a regular file, opened without
// blocking, so a FIFO nobody reads or a device cannot stall the line.
std::FILE* OpenLog(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = "--log: cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "--log: " + path + " is not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        error = "--log: cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

}  // namespace

Simulator::Simulator(const Options& o, Terminal& line)
    : o_(o), line_(line), bus_(o.addresses),
      rng_(o.seed ? *o.seed : static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {}

std::unique_ptr<Simulator> Simulator::Create(const Options& o, Terminal& line, std::string& error) {
    std::unique_ptr<Simulator> s(new Simulator(o, line));
    SensorBus& bus = s->bus_;
    for (const RegisterStart& r : o.sets) {
        if (r.address == 0) {
            for (std::size_t i = 0; i < bus.size(); ++i) bus.sensor(i).setRegister(r.reg, r.value);
        } else if (SensorModel* m = bus.startedAt(static_cast<std::uint8_t>(r.address))) {
            m->setRegister(r.reg, r.value);
        } else {
            error = "--set: no sensor at address " + std::to_string(r.address);
            return nullptr;
        }
    }
    for (const Mute& m : o.mutes) {
        if (!bus.addMute(m)) {
            error = "--mute: no sensor at address " + std::to_string(m.address);
            return nullptr;
        }
    }
    for (std::size_t i = 0; i < bus.size(); ++i) bus.sensor(i).setIgnoreParameterWrites(o.ignoreWrites);
    if (!o.log.empty() && !(s->log_ = OpenLog(o.log, error))) return nullptr;
    return s;
}

Simulator::~Simulator() {
    if (log_) std::fclose(log_);
}

std::string Simulator::run(const volatile sig_atomic_t& stop, const sigset_t& waitMask) {
    const milliseconds driftStep{o_.driftMs};
    auto nextDrift = Clock::now() + driftStep;
    while (!stop) {
        const auto now = Clock::now();
        if (!o_.fixed && now >= nextDrift) {
            bus_.drift(rng_);
            nextDrift = now + driftStep;
        }
        if (framer_.pending() > 0 && now - lastByte_ > kStaleFrame) framer_.reset();
        release(now);
        if (closing_ && ((now >= closingAt_ + kHangupGrace && line_.drained()) || now >= closingAt_ + kHangupDrain))
            return {};

        auto wake = o_.fixed ? now + milliseconds(1000) : nextDrift;
        if (!queue_.empty()) wake = std::min(wake, queue_.front().due);
        if (framer_.pending() > 0) wake = std::min(wake, lastByte_ + kStaleFrame + milliseconds(1));
        if (closing_) wake = std::min(wake, now + milliseconds(10));
        const auto wait = std::max(Clock::duration::zero(), wake - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};

        pollfd p[2] = {{line_.fd(), static_cast<short>(closing_ ? 0 : POLLIN), 0}, {line_.watchFd(), POLLIN, 0}};
        if (!out_.empty()) p[0].events |= POLLOUT;
        const int r = ::ppoll(p, line_.watchFd() >= 0 ? 2 : 1, &ts, &waitMask);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::string("poll: ") + std::strerror(errno);
        }
        if (r == 0) continue;
        if (p[1].revents & POLLIN) line_.noteClients();
        if (p[0].revents & POLLOUT) flush();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!receive()) return {};
        }
    }
    return {};
}

// False when the line is gone for good.
bool Simulator::receive() {
    std::uint8_t buf[256];
    const ssize_t n = ::read(line_.fd(), buf, sizeof buf);
    if (n > 0) {
        lastByte_ = Clock::now();
        for (const Bytes& frame : framer_.feed(buf, static_cast<std::size_t>(n))) answer(frame);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A pty master reads EIO only when no slave is open, and we hold one;
    // a given tty that hangs up stays hung up.
    if (!line_.hangupIsFinal()) {
        ::poll(nullptr, 0, 10);
        return true;
    }
    std::fprintf(stderr, "ph-sensor-sim: the line hung up\n");
    return false;
}

void Simulator::answer(const Bytes& request) {
    // Logged before the reply goes out: whoever sees a reply can rely on
    // the request being in the log already.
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
        AppendCrc(reply);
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
    auto due = now + milliseconds(o_.delayMs) + WireTime(kRequestSize, o_.pace);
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

void Simulator::enqueue(Chunk c) {
    std::size_t queued = out_.size();
    for (const Chunk& q : queue_) queued += q.bytes.size();
    if (queued + c.bytes.size() > kMaxQueuedBytes) return;
    queue_.push_back(std::move(c));
}

void Simulator::release(Clock::time_point now) {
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

void Simulator::flush() {
    while (!out_.empty()) {
        const ssize_t n = ::write(line_.fd(), out_.data(), out_.size());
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

}  // namespace ph::sim
