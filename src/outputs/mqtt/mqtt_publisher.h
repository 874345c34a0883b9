#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "poll/answer_streak.h"
#include "outputs/mqtt/mqtt_transport.h"

// The poll's records on a broker: one topic per address, the process's
// and each sensor's retained status, optional Home Assistant discovery,
// and a bounded queue that keeps every record until the broker has it.
namespace ph::mqtt {

struct PublisherOptions {
    QString topicPrefix;  // P (see DefaultTopicPrefix)
    QString clientId;     // names the discovery entities
    int qos = 1;          // for records: 1, or 0
    std::size_t queueLimit = 10000;
    int failAfter = 3;    // failed polls in a row before "not-answering"
    bool haDiscovery = false;
    QString haPrefix = QStringLiteral("homeassistant");
    std::vector<int> addresses;  // announced by discovery
    bool alarm = false;          // an alarm band: P/N/alarm and its discovery
    int expireAfterS = 0;        // discovery's expire_after on each value (0: none)
    bool calibration = false;    // the calibrations watched: P/N/calibration and its discovery
    // A record handed over and not acknowledged for this long is
    // reported (once); it stays queued.
    std::chrono::milliseconds ackPatience{20000};
};

using SensorReply = cli::SensorReply;

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    // The transport must outlive the publisher and not be started yet.
    MqttPublisher(MqttTransport& transport, PublisherOptions options, QObject* parent = nullptr);

    // Sets the last will ("offline" on P/status) and starts connecting.
    void start();

    // One record of the poll. `json` is the record exactly as the JSON
    // output prints it (one object, no line end); `failed` says the poll
    // of that address got no good reply. Never blocks: the record waits
    // in the queue until the broker acknowledges it (QoS 1) or it has been
    // sent (QoS 0). Records are kept and sent in the order given.
    void publishRecord(int address, std::uint64_t seq, SensorReply reply, const QByteArray& json);
    void publishRecord(int address, std::uint64_t seq, bool failed, const QByteArray& json) {
        publishRecord(address, seq, failed ? SensorReply::NoAnswer : SensorReply::Answered, json);
    }

    // The alarm band's state of a record ("ok", "low", "high",
    // "unknown"): retained on P/N/alarm whenever it changes, and again on
    // every connect.
    void publishAlarm(int address, const QByteArray& state);

    // One address's last calibration as a JSON object: retained on
    // P/N/calibration whenever it changes, and again on every connect.
    void publishCalibration(int address, const QByteArray& json);

    // Lets the queued records land (for up to 2 s, a connection still
    // being made included), publishes "offline" on P/status, disconnects
    // cleanly; stopped() follows. Records given after this are ignored.
    void stop();

    std::size_t queued() const { return queue_.size(); }

    // Reports the oldest record in flight once it has waited longer than
    // ackPatience; a timer calls this every second while connected.
    void checkAcknowledgements(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    std::uint64_t dropped() const { return dropped_; }
    bool connected() const { return connected_; }

signals:
    // The queue overflowed; `total` counts every record dropped so far.
    void recordsDropped(std::uint64_t total);
    // Connected, or lost (the reason says why; reconnecting goes on).
    void connectionChanged(bool connected, const QString& reason);
    // A refused login, a failed TLS verification, unusable settings, or
    // records the library refuses: the run cannot go on.
    void failed(ph::mqtt::Failure kind, const QString& message);
    // Something the broker or the library did not take that the run
    // survives: a status or discovery refused, a record long unacknowledged.
    void trouble(const QString& message);
    // After stop(); `unsent` records were still queued.
    void stopped(std::size_t unsent);

private:
    enum class SensorStatus { Unknown, Ok, NotAnswering };
    struct SensorState {
        cli::AnswerStreak streak;
        SensorStatus status = SensorStatus::Unknown;
    };
    struct Pending {
        int address;
        std::uint64_t seq;
        QByteArray json;
        int mid = 0;  // 0: not handed to the transport (since the last connect)
        std::chrono::steady_clock::time_point handedAt{};
        bool reported = false;  // as long unacknowledged
    };

    void onConnected();
    void onConnectionLost(const QString& reason);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void publishDiscovery();
    void onDelivered(int mid);
    void pump();
    void publishStatus(int address, SensorStatus status);
    void sendOffline();
    // Publishes a status or discovery message; a refusal is reported.
    int publishOther(const Message& m);
    void finishStop();

    MqttTransport& transport_;
    PublisherOptions options_;
    std::deque<Pending> queue_;
    std::size_t handed_ = 0;  // the front of queue_ that is in flight
    std::uint64_t dropped_ = 0;
    std::map<int, SensorState> sensors_;
    std::map<int, QByteArray> alarms_;
    std::map<int, QByteArray> calibrations_;
    bool connected_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    int offlineMid_ = 0;
    bool recordsRefused_ = false;
    QTimer stopDeadline_;
    QTimer ackWatch_;
};

}  // namespace ph::mqtt
