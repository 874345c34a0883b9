#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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
// What a device server answers for a unit behind it that stays silent.
constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
// Masters one simulator serves at once; more are turned away at the door.
constexpr std::size_t kMaxConnections = 32;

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

Bytes Exception(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
    Bytes reply = {station, static_cast<std::uint8_t>(function | 0x80), code};
    AppendCrc(reply);
    return reply;
}

bool CheckHolds(const Bytes& frame) {
    if (frame.size() < 4) return false;
    Bytes copy(frame.begin(), frame.end() - 2);
    AppendCrc(copy);
    return copy == frame;
}

// The MODBUS TCP form of an RTU reply to the request that came with this
// header: its transaction id, and the unit the request named.
std::optional<Bytes> AsAdu(const Bytes& rtu, const mbap::Header& request) {
    std::optional<Bytes> adu = mbap::FromRtu(rtu.data(), rtu.size(), request.transaction);
    if (adu) (*adu)[6] = request.unit;
    return adu;
}

}  // namespace

Simulator::Simulator(const Options& o, Terminal& line, const std::vector<const Listener*>& listeners)
    : o_(o), line_(line), listeners_(listeners), bus_(o.addresses),
      rng_(o.seed ? *o.seed : static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {
    endpoints_.push_back(Endpoint{Endpoint::Kind::Line, line.fd(), {}, {}, {}, {}, {}, {}, false});
}

std::unique_ptr<Simulator> Simulator::Create(const Options& o, Terminal& line,
                                             const std::vector<const Listener*>& listeners, std::string& error) {
    std::unique_ptr<Simulator> s(new Simulator(o, line, listeners));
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
    if (o.electrode) {
        for (std::size_t i = 0; i < bus.size(); ++i) s->electrodes_.emplace_back(o.electrodeSettings);
        s->electrodeNow(Clock::now());
    }
    return s;
}

Simulator::~Simulator() {
    if (log_) std::fclose(log_);
    for (Endpoint& e : endpoints_)
        if (e.kind != Endpoint::Kind::Line) ::close(e.fd);
}

std::string Simulator::run(const volatile sig_atomic_t& stop, const sigset_t& waitMask) {
    const milliseconds driftStep{o_.driftMs};
    auto nextDrift = Clock::now() + driftStep;
    std::vector<pollfd> fds;
    std::vector<Endpoint*> polled;
    while (!stop) {
        const auto now = Clock::now();
        if (!o_.fixed && now >= nextDrift) {
            bus_.drift(rng_);
            nextDrift = now + driftStep;
        }
        for (Endpoint& e : endpoints_)
            if (e.rtu.pending() > 0 && now - e.lastByte > kStaleFrame) e.rtu.reset();
        release(now);
        endpoints_.remove_if([](const Endpoint& e) { return e.gone; });
        if (closing_ && ((now >= closingAt_ + kHangupGrace && line_.drained()) || now >= closingAt_ + kHangupDrain))
            return {};

        auto wake = o_.fixed ? now + milliseconds(1000) : nextDrift;
        for (const Endpoint& e : endpoints_) {
            if (!e.queue.empty()) wake = std::min(wake, e.queue.front().due);
            if (e.rtu.pending() > 0) wake = std::min(wake, e.lastByte + kStaleFrame + milliseconds(1));
        }
        if (closing_) wake = std::min(wake, now + milliseconds(10));
        const auto wait = std::max(Clock::duration::zero(), wake - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};

        // The line, its watch, the listeners, the connections, in that order.
        fds.clear();
        polled.clear();
        for (Endpoint& e : endpoints_) {
            fds.push_back({e.fd, static_cast<short>((closing_ ? 0 : POLLIN) | (e.out.empty() ? 0 : POLLOUT)), 0});
            polled.push_back(&e);
        }
        const std::size_t firstOther = fds.size();
        fds.push_back({line_.watchFd(), POLLIN, 0});
        for (const Listener* l : listeners_) fds.push_back({l->fd(), static_cast<short>(closing_ ? 0 : POLLIN), 0});
        const int r = ::ppoll(fds.data(), fds.size(), &ts, &waitMask);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::string("poll: ") + std::strerror(errno);
        }
        if (r == 0) continue;
        if (fds[firstOther].revents & POLLIN) line_.noteClients();
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            if (fds[firstOther + 1 + i].revents & POLLIN) accept(*listeners_[i]);
        for (std::size_t i = 0; i < firstOther; ++i) {
            Endpoint& e = *polled[i];
            if (fds[i].revents & POLLOUT) flush(e);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!receive(e)) return {};
            }
        }
    }
    return {};
}

void Simulator::accept(const Listener& l) {
    for (;;) {
        const int fd = ::accept4(l.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN: all taken; anything else: that master is gone already
        if (endpoints_.size() - 1 >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        const auto kind = l.kind() == Listener::Kind::ModbusTcp ? Endpoint::Kind::ModbusTcp : Endpoint::Kind::RtuOverTcp;
        endpoints_.push_back(Endpoint{kind, fd, {}, {}, {}, {}, {}, {}, false});
    }
}

void Simulator::electrodeNow(Clock::time_point now) {
    if (!o_.electrodeFile.empty()) {
        struct stat st {};
        FileStamp stamp;
        if (::stat(o_.electrodeFile.c_str(), &st) == 0) {
            stamp = {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        }
        if (!(stamp == electrodeStamp_) && stamp.ino >= 0) {
            electrodeStamp_ = stamp;
            std::string text;
            if (std::FILE* f = std::fopen(o_.electrodeFile.c_str(), "r")) {
                char buf[4096];
                std::size_t n = 0;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
                std::fclose(f);
            }
            ElectrodeSettings next = electrodes_.front().settings();
            const std::string e = ReadElectrodeText(text, next);
            if (!e.empty()) {
                std::fprintf(stderr, "ph-sensor-sim: %s: %s\n", o_.electrodeFile.c_str(), e.c_str());
            } else {
                for (Electrode& el : electrodes_) el.change(next);
            }
        }
    }
    const double seconds = electrodeAt_ == Clock::time_point{} ? 0 : std::chrono::duration<double>(now - electrodeAt_).count();
    electrodeAt_ = now;
    for (std::size_t i = 0; i < electrodes_.size() && i < bus_.size(); ++i) {
        electrodes_[i].advance(seconds);
        electrodes_[i].apply(bus_.sensor(i));
    }
}

void Simulator::disconnect(Endpoint& e) {
    if (e.gone) return;
    ::close(e.fd);
    e.fd = -1;
    e.gone = true;
    e.queue.clear();
    e.out.clear();
}

// False when the line is gone for good.
bool Simulator::receive(Endpoint& e) {
    if (e.gone) return true;
    std::uint8_t buf[512];
    const ssize_t n = ::read(e.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (e.kind != Endpoint::Kind::Line) {
        // A master that closed or broke its connection only takes that one.
        if (n <= 0) {
            disconnect(e);
            return true;
        }
        if (e.kind == Endpoint::Kind::RtuOverTcp) {
            e.lastByte = Clock::now();
            for (const Bytes& frame : e.rtu.feed(buf, static_cast<std::size_t>(n))) answer(e, frame, std::nullopt);
            return true;
        }
        e.adu.feed(buf, static_cast<std::size_t>(n));
        while (const std::optional<Bytes> adu = e.adu.next()) {
            const std::optional<Bytes> rtu = mbap::ToRtu(adu->data(), adu->size());
            if (!rtu) continue;
            answer(e, *rtu, mbap::ReadHeader(adu->data(), adu->size()));
            if (e.gone) return true;
        }
        // A header that cannot be read leaves no way to find the next one.
        if (e.adu.malformed()) disconnect(e);
        return true;
    }
    if (n > 0) {
        e.lastByte = Clock::now();
        for (const Bytes& frame : e.rtu.feed(buf, static_cast<std::size_t>(n))) answer(e, frame, std::nullopt);
        return true;
    }
    // A pty master reads EIO only when no slave is open, and we hold one;
    // a given tty that hangs up stays hung up.
    if (!line_.hangupIsFinal()) {
        ::poll(nullptr, 0, 10);
        return true;
    }
    std::fprintf(stderr, "ph-sensor-sim: the line hung up\n");
    return false;
}

void Simulator::answer(Endpoint& e, const Bytes& request, const std::optional<mbap::Header>& header) {
    // Logged before the reply goes out: whoever sees a reply can rely on
    // the request being in the log already.
    if (log_) {
        std::fprintf(log_, "%s\n", ph::SpacedHex(request.data(), request.size()).c_str());
        std::fflush(log_);
    }
    const auto now = Clock::now();
    if (!electrodes_.empty()) electrodeNow(now);
    Bytes reply = bus_.handle(request);
    const bool network = header.has_value();
    if (network && request[0] != kBroadcast && (o_.closeAfter == 0 || replies_ < o_.closeAfter) &&
        (reply.empty() || !CheckHolds(reply))) {
        // A device server heard nothing it could use from the line (no
        // sensor at that unit, or several at once): it says so itself.
        if (std::optional<Bytes> adu = AsAdu(Exception(request[0], request[1], kGatewayTargetFailed), *header))
            send(e, std::move(*adu), false, now);
        return;
    }
    if (reply.empty()) return;
    if (o_.closeAfter > 0 && replies_ >= o_.closeAfter) return;
    ++replies_;
    const long k = replies_;
    const bool last = o_.closeAfter > 0 && k >= o_.closeAfter;
    if (Every(o_.dropEvery, k)) {
        hangupAfter_ = hangupAfter_ || last;
        return;
    }
    if (Every(o_.busyEvery, k)) reply = Exception(reply[0], reply[1], kServerDeviceBusy);
    // A MODBUS TCP stream has no check to spoil and no gap to resynchronise
    // on: noise or a longer reply there would only end the connection.
    if (!network) {
        if (Every(o_.corruptEvery, k)) reply.back() ^= 0xFF;
        std::uniform_int_distribution<int> byte(0, 255);
        for (long i = 0; i < o_.longReply; ++i) reply.push_back(static_cast<std::uint8_t>(byte(rng_)));
        if (Every(o_.garbageEvery, k)) {
            std::uniform_int_distribution<int> count(1, 8);
            Bytes noise(static_cast<std::size_t>(count(rng_)));
            for (auto& b : noise) b = static_cast<std::uint8_t>(byte(rng_));
            reply.insert(reply.begin(), noise.begin(), noise.end());
        }
    }
    if (header) {
        std::optional<Bytes> adu = AsAdu(reply, *header);
        if (!adu) return;
        reply = std::move(*adu);
    }
    const auto slow = o_.delayAt.find(request[0]);
    send(e, std::move(reply), last, now, slow == o_.delayAt.end() ? Clock::duration{} : milliseconds(slow->second));
}

void Simulator::send(Endpoint& e, Bytes reply, bool last, Clock::time_point now, Clock::duration later) {
    // Replies leave in order, one after the other on the line.
    auto due = now + milliseconds(o_.delayMs) + later + WireTime(kRequestSize, o_.pace);
    due = std::max(due, e.lineFree) + WireTime(reply.size(), o_.pace);
    if (o_.split && reply.size() > 1) {
        const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
        enqueue(e, {due, Bytes(reply.begin(), reply.begin() + half), false});
        due += kSplitPause;
        enqueue(e, {due, Bytes(reply.begin() + half, reply.end()), last});
    } else {
        enqueue(e, {due, std::move(reply), last});
    }
    e.lineFree = due;
}

void Simulator::enqueue(Endpoint& e, Chunk c) {
    std::size_t queued = e.out.size();
    for (const Chunk& q : e.queue) queued += q.bytes.size();
    if (queued + c.bytes.size() > kMaxQueuedBytes) {
        // A master that never reads is dropped; the line just loses bytes,
        // as a real one would.
        if (e.kind != Endpoint::Kind::Line) disconnect(e);
        return;
    }
    e.queue.push_back(std::move(c));
}

void Simulator::release(Clock::time_point now) {
    for (Endpoint& e : endpoints_) {
        while (!e.queue.empty() && e.queue.front().due <= now) {
            Chunk c = std::move(e.queue.front());
            e.queue.pop_front();
            e.out.insert(e.out.end(), c.bytes.begin(), c.bytes.end());
            if (c.endsReply) hangupAfter_ = true;
        }
        if (!e.out.empty()) flush(e);
    }
    if (hangupAfter_ && idle() && !closing_) {
        closing_ = true;
        closingAt_ = now;
    }
}

bool Simulator::idle() const {
    for (const Endpoint& e : endpoints_)
        if (!e.gone && (!e.queue.empty() || !e.out.empty())) return false;
    return true;
}

void Simulator::flush(Endpoint& e) {
    while (!e.out.empty() && !e.gone) {
        const ssize_t w = e.kind == Endpoint::Kind::Line ? ::write(e.fd, e.out.data(), e.out.size())
                                                         : ::send(e.fd, e.out.data(), e.out.size(), MSG_NOSIGNAL);
        if (w > 0) {
            e.out.erase(e.out.begin(), e.out.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // EAGAIN: the tool is not reading; POLLOUT tells when to go on.
        // Anything else: the line or the connection is gone, and the bytes
        // with it.
        if (w < 0 && errno != EAGAIN) {
            if (e.kind == Endpoint::Kind::Line) e.out.clear();
            else disconnect(e);
        }
        return;
    }
}

}  // namespace ph::sim
