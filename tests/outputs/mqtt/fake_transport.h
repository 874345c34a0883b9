/*
 * Stands in for a broker connection: what the code under test hands over is kept in public fields
 * for the test to read, and what a broker would answer is raised as a signal when the test calls a
 * method. Nothing happens by itself. start() does not connect, so publish() and subscribe() are
 * turned down until bringUp(), and a message stays unacknowledged until ack() is called with its
 * mid.
 */
#pragma once

#include <set>
#include <vector>

#include "outputs/mqtt/mqtt_transport.h"

namespace ph::mqtt::test {

// A transport the test drives by hand: it records what is handed over
// and raises connects, losses and acknowledgements on request.
class FakeTransport : public MqttTransport {
public:
    struct Sent {
        int mid;
        Message message;
    };

    void setWill(const Message& will) override {
        if (!started) this->will = will;
        willSetAfterStart = willSetAfterStart || started;
    }
    void start() override { started = true; }
    int publish(const Message& m) override {
        // Neither refusal uses up a mid: 0 while the link is down, kRefused for a listed topic.
        // Accepted messages are therefore numbered 1, 2, 3 without gaps.
        if (!up) return 0;
        if (refusedTopics.count(m.topic)) return kRefused;
        sent.push_back({++lastMid, m});
        return lastMid;
    }
    void disconnectFromBroker() override {
        ++disconnects;
        // Cleared before the signal, so a slot that publishes in response is turned down.
        up = false;
        emit disconnected();
    }

    QString refusal() const override { return QStringLiteral("refused by the test"); }
    bool subscribe(const QString& topic) override {
        if (!up) return false;
        subscriptions.push_back(topic);
        return true;
    }

    void deliver(const QString& topic, const QByteArray& payload, bool retained) {
        emit messageReceived(topic, payload, retained);
    }
    void bringUp() {
        up = true;
        emit connected();
    }
    void drop() {
        up = false;
        emit connectionLost(QStringLiteral("line cut by the test"));
    }
    void ack(int mid) { emit delivered(mid); }

    // What went to one topic, in order.
    std::vector<Sent> on(const QString& topic) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.message.topic == topic) out.push_back(s);
        return out;
    }

    bool started = false;
    bool up = false;
    bool willSetAfterStart = false;
    int disconnects = 0;
    int lastMid = 0;
    Message will;
    std::vector<Sent> sent;
    std::vector<QString> subscriptions;
    std::set<QString> refusedTopics;  // publish() refuses these for good
};

}  // namespace ph::mqtt::test
