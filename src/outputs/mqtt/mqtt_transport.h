#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The seam between the publisher and an MQTT client library: the real one
// talks to a broker, a fake one lets tests drive acknowledgements and
// disconnects by hand. Every signal is delivered on the thread the
// transport lives in.
namespace ph::mqtt {

struct Message {
    QString topic;
    QByteArray payload;
    int qos = 1;
    bool retain = false;
};

// Faults that no reconnect can cure: they end the caller's run. An
// unreachable or vanished broker is never one of them.
enum class Failure {
    LoginRefused,     // the broker refused the user name or password, or the client
    TlsVerification,  // the broker's certificate or name did not verify
    Setup,            // the settings cannot be applied (a TLS file unreadable, ...)
    PublishRefused,   // the library refuses the records' topic: none could ever be sent
};

const char* FailureName(Failure f);

class MqttTransport : public QObject {
    Q_OBJECT
public:
    // At most this many publishes are handed over and not yet
    // acknowledged; the library is told the same.
    static constexpr int kMaxInFlight = 20;

    using QObject::QObject;

    // Only before start(): the broker publishes it for us if we vanish.
    virtual void setWill(const Message& will) = 0;
    // Begins connecting; returns at once. Reconnects by itself until
    // disconnectFromBroker() or a failure.
    virtual void start() = 0;
    // Hands a message over. The message id (> 0) that delivered() will
    // name, 0 when it was not taken (not connected: try again later), or
    // kRefused when the library will never take it (refusal() says why).
    virtual int publish(const Message& m) = 0;
    static constexpr int kRefused = -1;
    // Why the last publish was refused.
    virtual QString refusal() const = 0;
    // A clean disconnect: the broker drops the will. disconnected() follows.
    virtual void disconnectFromBroker() = 0;
    // Asks the broker for what is published on `topic` (QoS 1); it comes
    // as messageReceived(). False when not connected: ask again on the
    // next connect.
    virtual bool subscribe(const QString& topic) = 0;

signals:
    void connected();
    // The connection went away or could not be made; reconnecting goes on.
    void connectionLost(const QString& reason);
    // The broker acknowledged it (QoS 1), or it was written out (QoS 0).
    void delivered(int messageId);
    void failed(ph::mqtt::Failure kind, const QString& message);
    // After disconnectFromBroker(), once the line is closed.
    void disconnected();
    // A message on a subscribed topic; `retained` for one the broker kept
    // and hands to every new subscriber, not one just published.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);
};

}  // namespace ph::mqtt
