#pragma once

#include <QMutex>
#include <atomic>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "outputs/mqtt/broker_settings.h"
#include "outputs/mqtt/mqtt_transport.h"

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

namespace ph::mqtt {

// The transport on libmosquitto, the only code that touches the library.
// The library's network thread runs one connection; every attempt is
// made from this object's thread, with a back-off of 1 s doubling to
// 30 s, so that each failed one is reported. The library's callbacks only
// post events to the thread this object lives in, so nothing here ever
// blocks that thread on the broker. The session is persistent (clean session off) under a
// stable client id, so the broker keeps what it owes us across a restart.
class MosquittoTransport : public MqttTransport {
    Q_OBJECT
public:
    explicit MosquittoTransport(BrokerSettings settings, QObject* parent = nullptr);
    ~MosquittoTransport() override;

    void setWill(const Message& will) override;
    void start() override;
    int publish(const Message& m) override;
    QString refusal() const override { return refusal_; }
    void disconnectFromBroker() override;
    bool subscribe(const QString& topic) override;

private:
    // Everything below runs on the library's thread and only posts.
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    static void onMessage(mosquitto*, void* self, const ::mosquitto_message* m);

    bool configure();
    void tryConnect();
    void retryLater();
    bool nextFamily();
    void startThread();
    void onTcpSettled(unsigned epoch, int fd);
    void dropTcpWatch();
    void onConnectTimeout();
    // `epoch` is the attempt the library's event belongs to.
    void handleConnect(unsigned epoch, int rc);
    void handleDisconnect(unsigned epoch, int rc);
    void fail(Failure kind, const QString& message);
    void stopThread();
    QString recentErrors();

    BrokerSettings settings_;
    mosquitto* handle_ = nullptr;
    Message will_;
    bool hasWill_ = false;
    bool started_ = false;
    bool threadRunning_ = false;
    bool closing_ = false;
    bool failed_ = false;
    bool isConnected_ = false;
    QTimer retry_;
    QTimer connectPatience_;
    unsigned retryDelaySeconds_ = 1;
    // The families of the broker's name ("::", "0.0.0.0"), the one this
    // attempt is bound to, and how many of the round are still untried.
    std::vector<const char*> families_;
    const char* family_ = nullptr;
    std::size_t familiesLeft_ = 0;
    // Watches the library's socket until its TCP connect is done.
    QSocketNotifier* tcpWatch_ = nullptr;  // a child of this
    // Counts connection attempts; read by the library's thread when it
    // posts an event, so that a late one of an earlier attempt is known.
    std::atomic<unsigned> epoch_{0};

    QString refusal_;
    QString refusedBecause_;  // a CONNACK's refusal, for the disconnect after it

    QMutex logMutex_;
    QStringList errorLog_;  // the library's recent error lines, for messages
};

}  // namespace ph::mqtt
