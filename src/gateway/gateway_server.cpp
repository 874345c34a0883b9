#include "gateway/gateway_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "link/core/host_port.h"
#include "link/core/tcp_listen.h"
#include "protocol/hex_text.h"

namespace ph::cli::gateway {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRtuRequestSize = 8;

std::string HostPort(const Listen& l) {
    return link::JoinHostPort(l.host, l.port);
}

}  // namespace

struct GatewayServer::Client {
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer;
    bool mbap = false;
    mbap::StreamFramer framer;  // MODBUS TCP
    ByteVector rtuIn;           // RTU over TCP
    ByteVector out;
    std::size_t listener = 0;
    bool outstanding = false;
    bool dead = false;
    bool served = false;           // completed a request once
    Clock::time_point opened{};
    Clock::time_point lastRequest{};   // the last complete one, else the open
    std::optional<Clock::time_point> partialSince;  // the first byte of the request being read
    std::size_t pending() const { return mbap ? framer.pending() : rtuIn.size(); }
    // When the connection is closed unless a request completes first.
    Clock::time_point deadline(std::chrono::milliseconds idle) const {
        auto d = lastRequest + idle;
        if (partialSince) d = std::min(d, *partialSince + kRequestWithin);
        return d;
    }
};

GatewayServer::GatewayServer(ServerSettings s, ClientQueue& queue, GatewayCounters& counters, std::function<void()> wake)
    : s_(std::move(s)), queue_(queue), n_(counters), wake_(std::move(wake)), readBuffer_(s_.inputLimit) {}

GatewayServer::~GatewayServer() {
    if (thread_.joinable()) {
        stopping_ = true;
        const std::uint64_t one = 1;
        if (::write(eventFd_, &one, sizeof one) < 0) {
            // The counter cannot overflow from one write; nothing to do.
        }
        thread_.join();
    }
    for (auto& [id, c] : clients_) ::close(c->fd);
    for (const auto& [fd, mbap] : listeners_) ::close(fd);
    if (eventFd_ >= 0) ::close(eventFd_);
}

std::string GatewayServer::start() {
    for (const Listen& l : s_.listeners) {
        const std::string option = l.mbap ? "--serve-tcp" : "--serve-rtu";
        const link::ListenResult r = link::ListenTcp(l.host, static_cast<std::uint16_t>(l.port), 16);
        if (r.fd < 0) return option + ": cannot listen on " + HostPort(l) + ": " + r.error;
        bound_.push_back(r.bound);
        listeners_.emplace_back(r.fd, l.mbap);
    }
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) return std::string("gateway: cannot make its wake-up: ") + std::strerror(errno);
    thread_ = std::thread([this] { loop(); });
    return {};
}

void GatewayServer::post(ClientReply r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.push_back(std::move(r));
    }
    const std::uint64_t one = 1;
    if (::write(eventFd_, &one, sizeof one) < 0) {
        // EAGAIN only at a counter near overflow: a wake is pending anyway.
    }
}

void GatewayServer::loop() {
    std::vector<pollfd> fds;
    std::vector<Client*> order;
    while (!stopping_) {
        fds.clear();
        order.clear();
        fds.push_back({eventFd_, POLLIN, 0});
        for (const auto& [fd, mbap] : listeners_) fds.push_back({fd, POLLIN, 0});
        int timeout = -1;
        const auto now = Clock::now();
        for (auto& [id, c] : clients_) {
            // A client that closes while its request waits is seen at
            // once, so that its queued request never takes the line.
            short events = POLLRDHUP;
            // What a client sends ahead waits in its socket while its
            // request is on the line: one outstanding request per client.
            if (!c->outstanding && c->pending() < s_.inputLimit) events |= POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            order.push_back(c.get());
            if (!c->outstanding) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline(s_.idle) - now).count() + 1;
                const int ms = static_cast<int>(std::clamp<long>(left, 0, 60000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "ph-sensor-cli: gateway: poll failed: %s\n", std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            if (::read(eventFd_, &count, sizeof count) < 0) {
                // EAGAIN: another read took it.
            }
            deliver();
        }
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (fds[1 + i].revents & POLLIN) accept(i);
        }
        const std::size_t base = 1 + listeners_.size();
        for (std::size_t i = 0; i < order.size(); ++i) {
            Client& c = *order[i];
            const short r = fds[base + i].revents;
            if (c.dead) continue;
            if ((r & POLLIN) && !c.outstanding) readFrom(c);
            else if (r & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) drop(c, "connection closed");
            if (!c.dead && (r & POLLOUT)) flush(c);
        }
        const auto later = Clock::now();
        for (auto& [id, c] : clients_) {
            if (c->dead || c->outstanding) continue;
            if (c->partialSince && later >= *c->partialSince + kRequestWithin) {
                drop(*c, "a request not complete within 1 s of its first byte");
            } else if (later >= c->lastRequest + s_.idle) {
                drop(*c, "no complete request for " + std::to_string(s_.idle.count() / 1000) + " s");
            }
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->second->dead) {
                ::close(it->second->fd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void GatewayServer::accept(std::size_t index) {
    const int listener = listeners_[index].first;
    const bool mbap = listeners_[index].second;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays pending and the listener readable: say it
            // once per streak, and give the system a moment instead of spinning.
            if (!acceptFailing_) {
                std::fprintf(stderr, "ph-sensor-cli: gateway: cannot accept a connection: %s\n", std::strerror(errno));
            }
            acceptFailing_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    acceptFailing_ = false;
    const std::string peer = link::AddressText(a);
    const auto now = Clock::now();
    std::size_t live = 0;
    Client* idlest = nullptr;  // the oldest that never completed a request
    for (const auto& [id, c] : clients_) {
        if (c->dead || c->listener != index) continue;
        ++live;
        if (!c->served && now - c->opened >= kDisplaceAfter && (!idlest || c->opened < idlest->opened)) idlest = c.get();
    }
    if (live >= static_cast<std::size_t>(s_.maxClients)) {
        if (!idlest) {
            if (s_.verbose) {
                std::fprintf(stderr, "gateway %s: refused, %d clients connected already\n", peer.c_str(), s_.maxClients);
            }
            ::close(fd);
            return;
        }
        // A slot held by a connection that never asked anything goes to
        // the one that may; a client once served keeps its slot.
        drop(*idlest, "its place taken by a new connection, no request in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - idlest->opened).count()) +
                          " s");
    }
    // A reply is at most 260 bytes and a client has one outstanding: a
    // small kernel buffer keeps what a client that stops reading can hold
    // up small too, instead of the megabytes loopback tuning would allow.
    const int sendBuffer = static_cast<int>(kSocketSendBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    auto c = std::make_unique<Client>();
    c->id = nextId_++;
    c->fd = fd;
    c->peer = peer;
    c->mbap = mbap;
    c->listener = index;
    c->opened = now;
    c->lastRequest = now;
    if (s_.verbose) std::fprintf(stderr, "gateway %s: connected (%s)\n", peer.c_str(), mbap ? "MODBUS TCP" : "RTU over TCP");
    clients_.emplace(c->id, std::move(c));
}

void GatewayServer::readFrom(Client& c) {
    std::uint8_t* buf = readBuffer_.data();
    const std::size_t room = s_.inputLimit - std::min(s_.inputLimit, c.pending());
    const ssize_t got = ::recv(c.fd, buf, room, MSG_DONTWAIT);
    if (got == 0) return drop(c, "connection closed");
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR) drop(c, std::strerror(errno));
        return;
    }
    if (c.pending() == 0) c.partialSince = Clock::now();
    if (c.mbap) c.framer.feed(buf, static_cast<std::size_t>(got));
    else c.rtuIn.insert(c.rtuIn.end(), buf, buf + got);
    take(c);
}

void GatewayServer::refuse(Client& c, std::uint8_t station, std::uint8_t function, std::uint16_t transaction,
                           std::uint8_t code) {
    ++n_.refused;
    const ByteVector e = ExceptionFrame(station, function, code);
    if (!c.mbap) return send(c, e);
    if (const auto adu = mbap::FromRtu(e.data(), e.size(), transaction)) send(c, *adu);
}

void GatewayServer::take(Client& c) {
    while (!c.dead && !c.outstanding) {
        ByteVector rtu;
        std::uint16_t transaction = 0;
        if (c.mbap) {
            const auto adu = c.framer.next();
            if (c.framer.malformed()) return drop(c, "a malformed MBAP header");
            if (!adu) return;
            if (s_.verbose) std::fprintf(stderr, "gateway %s: request %s\n", c.peer.c_str(), SpacedHex(adu->data(), adu->size()).c_str());
            transaction = mbap::ReadHeader(adu->data(), adu->size())->transaction;
            const auto r = mbap::ToRtu(adu->data(), adu->size());
            if (!r) return drop(c, "a malformed MODBUS TCP request");
            rtu = *r;
        } else {
            if (c.rtuIn.size() < kRtuRequestSize) return;
            // Never hunt for a frame: bytes that are not a request from the
            // first byte on (an HTTP request a web page made a browser send
            // here, with a write frame inside) end the connection.
            if (!HasValidCheck(c.rtuIn.data(), kRtuRequestSize)) return drop(c, "bytes that are no valid request");
            rtu.assign(c.rtuIn.begin(), c.rtuIn.begin() + kRtuRequestSize);
            c.rtuIn.erase(c.rtuIn.begin(), c.rtuIn.begin() + kRtuRequestSize);
            if (s_.verbose) std::fprintf(stderr, "gateway %s: request %s\n", c.peer.c_str(), SpacedHex(rtu.data(), rtu.size()).c_str());
        }
        // A whole request: the connection's clocks start again, and what
        // follows of the next one has its second from now.
        const auto now = Clock::now();
        c.served = true;
        c.lastRequest = now;
        c.partialSince = c.pending() > 0 ? std::optional<Clock::time_point>(now) : std::nullopt;
        const ClientCheck check = CheckClientFrame(rtu.data(), rtu.size(), s_.writes);
        const std::uint8_t station = rtu[0];
        const std::uint8_t function = rtu.size() > 1 ? rtu[1] : 0;
        switch (check.verdict) {
            case ClientVerdict::Forward: {
                c.outstanding = true;
                queue_.push(ClientRequest{0, c.id, c.peer, c.mbap, transaction, check});
                wake_();
                return;
            }
            case ClientVerdict::IllegalFunction: refuse(c, station, function, transaction, kIllegalFunction); break;
            case ClientVerdict::Unreachable:
            case ClientVerdict::NoReply:
                // A line gives no answer there; a MODBUS TCP client is told
                // the path is unavailable.
                if (c.mbap) refuse(c, station, function, transaction, kPathUnavailable);
                else ++n_.refused;
                break;
        }
    }
}

void GatewayServer::deliver() {
    std::vector<ClientReply> replies;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies.swap(inbox_);
    }
    for (const ClientReply& r : replies) {
        const auto it = clients_.find(r.client);
        if (it == clients_.end() || it->second->dead) continue;  // it went meanwhile
        Client& c = *it->second;
        c.outstanding = false;
        // What the client sent ahead has its second from the answer on.
        const auto now = Clock::now();
        c.lastRequest = now;
        if (c.pending() > 0) c.partialSince = now;
        if (!r.rtu.empty()) {
            if (c.mbap) {
                if (const auto adu = mbap::FromRtu(r.rtu.data(), r.rtu.size(), r.transaction)) send(c, *adu);
            } else {
                send(c, r.rtu);
            }
        } else if (s_.verbose) {
            std::fprintf(stderr, "gateway %s: no reply\n", c.peer.c_str());
        }
        take(c);
    }
}

void GatewayServer::send(Client& c, const ByteVector& bytes) {
    if (s_.verbose) std::fprintf(stderr, "gateway %s: reply %s\n", c.peer.c_str(), SpacedHex(bytes.data(), bytes.size()).c_str());
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    flush(c);
    if (!c.dead && c.out.size() > s_.outboxLimit) drop(c, "it does not read its replies");
}

void GatewayServer::flush(Client& c) {
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        return drop(c, n < 0 ? std::strerror(errno) : "connection closed");
    }
}

void GatewayServer::drop(Client& c, const std::string& why) {
    if (c.dead) return;
    c.dead = true;
    // Its queued requests go too: nobody waits for their replies.
    n_.gone += queue_.removeClient(c.id);
    if (s_.verbose) std::fprintf(stderr, "gateway %s: disconnected: %s\n", c.peer.c_str(), why.c_str());
}

}  // namespace ph::cli::gateway
