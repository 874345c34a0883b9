#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "protocol/mbap.h"

// A MODBUS TCP device server on 127.0.0.1 that misbehaves in ways real
// ones do, on a thread of its own, one connection at a time: it answers a
// read of three registers under the request's id plus idOffset after
// delay, and on each connection answers only the first answerPerConnection
// requests (-1: all), staying silent on it after that while it keeps the
// connection open, as a device server whose serial side died does.
namespace ph::clitest {

class MisbehavingServer {
public:
    MisbehavingServer(int idOffset, std::chrono::milliseconds delay, int answerPerConnection = -1)
        : idOffset_(idOffset), delay_(delay), answerPerConnection_(answerPerConnection) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~MisbehavingServer() {
        done_ = true;
        thread_.join();
        ::close(listen_);
    }
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    int requests() const { return requests_; }

private:
    // Waits for fd with a short bound, so that the thread sees done_.
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }
    void serve() {
        while (!done_) {
            if (!readable(listen_)) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd) {
        mbap::StreamFramer in;
        int answered = 0;
        while (!done_) {
            if (!readable(fd)) continue;
            std::uint8_t buf[4096];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) return;
            in.feed(buf, static_cast<std::size_t>(got));
            while (auto adu = in.next()) {
                ++requests_;
                const auto h = mbap::ReadHeader(adu->data(), adu->size());
                if (answerPerConnection_ >= 0 && answered >= answerPerConnection_) continue;
                ++answered;
                // pH 7.00, raw 1, analysis 2; the check bytes are dropped.
                const std::vector<std::uint8_t> rtu = {h->unit, 3, 6, 0x02, 0xBC, 0, 1, 0, 2, 0, 0};
                const auto out = mbap::FromRtu(rtu.data(), rtu.size(), static_cast<std::uint16_t>(h->transaction + idOffset_));
                std::this_thread::sleep_for(delay_);
                ::send(fd, out->data(), out->size(), MSG_NOSIGNAL);
            }
        }
    }

    int idOffset_;
    std::chrono::milliseconds delay_;
    int answerPerConnection_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace ph::clitest
