#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <memory>
#include <string>

#include "link/core/line_url.h"
#include "protocol/mbap.h"
#include "sim/sensor_model.h"

namespace ph::test {

// A device server with one simulated sensor (address 1, the fixed start
// values) behind it, on the loopback address and a port of the system's
// choosing: it
// speaks RTU over TCP or MODBUS TCP, one connection at a time, on the
// test's own event loop.
class TcpSensorServer : public QObject {
    Q_OBJECT
public:
    // On 127.0.0.1, or on ::1 when asked.
    explicit TcpSensorServer(LineScheme scheme, bool ipv6 = false);
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    // The URL a COMn link names to reach it.
    std::string url() const;

    // Every byte the connections carried to the server, as received.
    QByteArray received;
    int connections = 0;
    // MODBUS TCP: each reply is preceded by one under the previous id,
    // as a gateway sends a reply that came too late.
    bool lateReplyFirst = false;
    // No reply at all, the sensor behind it silent.
    bool silent = false;

    sim::SensorModel& sensor() { return sensor_; }
    bool connected() const { return client_ && client_->state() == QAbstractSocket::ConnectedState; }
    // Drops the connection as a device server that lost power does.
    void dropConnection();
    // Bytes of the server's own on the connection, whatever was asked.
    void send(const QByteArray& bytes);

private:
    void onConnection();
    void onBytes();
    void answerRtu();
    void answerAdus();

    LineScheme scheme_;
    std::string host_;
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray pending_;
    mbap::StreamFramer framer_;
    sim::SensorModel sensor_;
};

// A listening socket whose accept queue is full and never served: the
// system drops further connection attempts unanswered, as a firewall that
// drops them does, so a connect to it neither succeeds nor fails.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
    bool ok() const { return ok_; }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    quint16 port_ = 0;
    bool ok_ = false;
};

// A port on 127.0.0.1 held bound but not listening while it lives, so no
// one else takes it: a connect to it is refused at once.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace ph::test
