/*
 * Gives link tests three kinds of TCP peer on the loopback address: one that answers, one that
 * leaves a connect hanging and one that refuses it. TcpSensorServer gathers bytes until a whole
 * request is there, hands it to the simulated sensor as an RTU frame and writes the reply back in
 * the scheme chosen at construction. It works from Qt signals, so nothing is answered until the
 * event loop runs. The other two classes use plain sockets and need no event loop.
 */
#include "support/tcp_sensor_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

namespace ph::test {

namespace {

// Every request the window sends is 8 bytes: address, function, two
// words, check.
constexpr int kRequestSize = 8;

sockaddr_in Loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Asks the socket which port the system picked after a bind to port 0; a failure gives 0.
quint16 PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

TcpSensorServer::TcpSensorServer(LineScheme scheme, bool ipv6) : scheme_(scheme), host_(ipv6 ? "::1" : "127.0.0.1") {
    connect(&server_, &QTcpServer::newConnection, this, &TcpSensorServer::onConnection);
    // Port 0 lets the system pick a free port, which port() and url() then report.
    server_.listen(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
}

std::string TcpSensorServer::url() const { return LineUrlText({scheme_, host_, port()}); }

void TcpSensorServer::onConnection() {
    while (QTcpSocket* next = server_.nextPendingConnection()) {
        ++connections;
        if (client_) client_->deleteLater();
        client_ = next;
        // The newest connection takes over, and half a request left by the old one is dropped so
        // that it cannot join the first bytes of the new one.
        pending_.clear();
        framer_.clear();
        connect(next, &QTcpSocket::readyRead, this, &TcpSensorServer::onBytes);
    }
}

void TcpSensorServer::dropConnection() {
    // abort closes at once and discards unsent bytes, where disconnectFromHost would write them
    // out first.
    if (client_) client_->abort();
}

void TcpSensorServer::send(const QByteArray& bytes) {
    if (client_) client_->write(bytes);
}

void TcpSensorServer::onBytes() {
    if (!client_) return;
    const QByteArray bytes = client_->readAll();
    received += bytes;
    if (scheme_ == LineScheme::RtuOverTcp) {
        pending_ += bytes;
        answerRtu();
    } else {
        framer_.feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
        answerAdus();
    }
}

void TcpSensorServer::answerRtu() {
    // TCP keeps no frame limits, so requests are cut by length: 20 bytes give two requests and
    // leave 4 waiting for the next readyRead.
    while (pending_.size() >= kRequestSize) {
        const sim::Bytes frame(pending_.begin(), pending_.begin() + kRequestSize);
        pending_.remove(0, kRequestSize);
        // The sensor gets the frame even when silent is set; just the reply is held back.
        const sim::Bytes reply = sensor_.handle(frame);
        if (!silent && !reply.empty()) client_->write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
    }
}

void TcpSensorServer::answerAdus() {
    while (auto adu = framer_.next()) {
        // The header is kept for its transaction id, which the RTU form has no place for and the
        // reply must repeat.
        const auto header = mbap::ReadHeader(adu->data(), adu->size());
        const auto rtu = mbap::ToRtu(adu->data(), adu->size());
        if (!header || !rtu) continue;
        const sim::Bytes reply = sensor_.handle(*rtu);
        if (silent || reply.empty()) continue;
        // For a reply that begins 01 03, the stale one is 01 83 04 plus its check. Under
        // transaction 7 it goes out as 6, and 0 wraps to 65535.
        if (lateReplyFirst) {
            // An exception from the same unit: the window would show it.
            sim::Bytes stale = {reply[0], static_cast<std::uint8_t>(reply[1] | 0x80), 0x04};
            sim::AppendCrc(stale);
            const auto old = mbap::FromRtu(stale.data(), stale.size(), static_cast<std::uint16_t>(header->transaction - 1));
            client_->write(reinterpret_cast<const char*>(old->data()), static_cast<qint64>(old->size()));
        }
        const auto out = mbap::FromRtu(reply.data(), reply.size(), header->transaction);
        if (out) client_->write(reinterpret_cast<const char*>(out->data()), static_cast<qint64>(out->size()));
    }
}

BlackHole::BlackHole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in a = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0) return;
    port_ = PortOf(listener_);
    const sockaddr_in to = Loopback(port_);
    // Connections complete until the accept queue is full; the first one
    // that hangs shows the queue drops what comes next.
    for (int i = 0; i < 8 && !ok_; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) continue;
        pollfd p{fd, POLLOUT, 0};
        // A result of 0 means 300 ms passed without an outcome, so this connect hangs and the
        // queue is full. A result of 1 means it was settled, and another filler is tried.
        ok_ = ::poll(&p, 1, 300) == 0;
    }
}

BlackHole::~BlackHole() {
    for (const int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    // port() stays 0 if the socket or the bind fails.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = PortOf(fd_);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ph::test
