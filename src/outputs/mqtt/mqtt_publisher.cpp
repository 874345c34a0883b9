#include "outputs/mqtt/mqtt_publisher.h"

#include "outputs/mqtt/ha_discovery.h"
#include "outputs/mqtt/mqtt_names.h"

namespace ph::mqtt {

namespace {

// How long a stop waits for the records in flight, and then for the
// broker to take "offline", before it disconnects all the same.
constexpr int kStopWaitMs = 2000;

const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");

}  // namespace

MqttPublisher::MqttPublisher(MqttTransport& transport, PublisherOptions options, QObject* parent)
    : QObject(parent), transport_(transport), options_(std::move(options)) {
    connect(&transport_, &MqttTransport::connected, this, &MqttPublisher::onConnected);
    connect(&transport_, &MqttTransport::connectionLost, this, &MqttPublisher::onConnectionLost);
    connect(&transport_, &MqttTransport::delivered, this, &MqttPublisher::onDelivered);
    connect(&transport_, &MqttTransport::failed, this, [this](Failure kind, const QString& message) {
        emit failed(kind, message);
        // Nothing more will come from this broker: a stop need not wait.
        if (stopping_) transport_.disconnectFromBroker();
    });
    connect(&transport_, &MqttTransport::disconnected, this, &MqttPublisher::finishStop);
    connect(&transport_, &MqttTransport::messageReceived, this, &MqttPublisher::onMessage);
    stopDeadline_.setSingleShot(true);
    connect(&stopDeadline_, &QTimer::timeout, this, &MqttPublisher::sendOffline);
    connect(&ackWatch_, &QTimer::timeout, this, [this] { checkAcknowledgements(); });
}

void MqttPublisher::start() {
    transport_.setWill({ProcessStatusTopic(options_.topicPrefix), kOffline, 1, true});
    transport_.start();
}

void MqttPublisher::publishRecord(int address, std::uint64_t seq, SensorReply reply, const QByteArray& json) {
    if (stopping_) return;
    queue_.push_back({address, seq, json, 0});
    std::size_t dropped = 0;
    while (queue_.size() > options_.queueLimit) {
        // The oldest goes; if it was in flight its acknowledgement, should
        // one still come, finds nothing.
        if (handed_ > 0) --handed_;
        queue_.pop_front();
        ++dropped;
    }
    if (dropped > 0) {
        dropped_ += dropped;
        emit recordsDropped(dropped_);
    }
    pump();

    if (reply == SensorReply::NotAsked) return;
    SensorState& s = sensors_[address];
    s.streak.add(reply);
    if (reply == SensorReply::NoAnswer) {
        if (s.streak.notAnswering(options_.failAfter) && s.status != SensorStatus::NotAnswering)
            publishStatus(address, SensorStatus::NotAnswering);
    } else {
        if (s.status != SensorStatus::Ok) publishStatus(address, SensorStatus::Ok);
    }
}

void MqttPublisher::publishStatus(int address, SensorStatus status) {
    sensors_[address].status = status;
    // While away it is only remembered: every connect publishes them all.
    if (connected_) {
        publishOther({SensorStatusTopic(options_.topicPrefix, address),
                      status == SensorStatus::Ok ? QByteArrayLiteral("ok") : QByteArrayLiteral("not-answering"), 1,
                      true});
    }
}

void MqttPublisher::publishAlarm(int address, const QByteArray& state) {
    if (stopping_) return;
    QByteArray& known = alarms_[address];
    if (known == state) return;
    known = state;
    if (connected_) publishOther({AlarmTopic(options_.topicPrefix, address), state, 1, true});
}

void MqttPublisher::publishCalibration(int address, const QByteArray& json) {
    if (stopping_) return;
    QByteArray& known = calibrations_[address];
    if (known == json) return;
    known = json;
    if (connected_) publishOther({CalibrationTopic(options_.topicPrefix, address), json, 1, true});
}

int MqttPublisher::publishOther(const Message& m) {
    const int mid = transport_.publish(m);
    if (mid != MqttTransport::kRefused) return mid;
    emit trouble(QStringLiteral("cannot publish on %1: %2").arg(m.topic, transport_.refusal()));
    return 0;
}

void MqttPublisher::pump() {
    while (connected_ && !recordsRefused_ && handed_ < queue_.size() &&
           handed_ < static_cast<std::size_t>(MqttTransport::kMaxInFlight)) {
        Pending& p = queue_[handed_];
        const QString topic = RecordTopic(options_.topicPrefix, p.address);
        const int mid = transport_.publish({topic, p.json, options_.qos, false});
        if (mid == MqttTransport::kRefused) {
            // Every record of the address goes to this topic: none of them
            // will ever be sent, and a poll that only fills its queue
            // would hide that.
            recordsRefused_ = true;
            emit failed(Failure::PublishRefused,
                        QStringLiteral("the records' topic %1 is refused: %2").arg(topic, transport_.refusal()));
            return;
        }
        if (mid == 0) return;
        p.mid = mid;
        p.handedAt = std::chrono::steady_clock::now();
        p.reported = false;
        ++handed_;
    }
}

void MqttPublisher::checkAcknowledgements(std::chrono::steady_clock::time_point now) {
    if (!connected_ || handed_ == 0) return;
    Pending& oldest = queue_.front();
    if (oldest.reported || now - oldest.handedAt < options_.ackPatience) return;
    oldest.reported = true;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - oldest.handedAt).count();
    emit trouble(QStringLiteral("the broker has not acknowledged the record of address %1, seq %2, for %3 s; "
                                "it stays queued")
                     .arg(oldest.address)
                     .arg(oldest.seq)
                     .arg(waited));
}

void MqttPublisher::onConnected() {
    connected_ = true;
    if (stopping_) {
        // A stop that came while connecting: what is queued still has
        // the rest of the stop's time to land.
        pump();
        if (handed_ == 0) sendOffline();
        return;
    }
    publishOther({ProcessStatusTopic(options_.topicPrefix), kOnline, 1, true});
    ackWatch_.start(1000);
    for (const auto& [address, s] : sensors_) {
        if (s.status != SensorStatus::Unknown) publishStatus(address, s.status);
    }
    for (const auto& [address, state] : alarms_) publishOther({AlarmTopic(options_.topicPrefix, address), state, 1, true});
    for (const auto& [address, json] : calibrations_) {
        publishOther({CalibrationTopic(options_.topicPrefix, address), json, 1, true});
    }
    if (options_.haDiscovery) {
        transport_.subscribe(HomeAssistantStatusTopic(options_.haPrefix));
        publishDiscovery();
    }
    emit connectionChanged(true, QString());
    // Whatever was in flight when the line dropped goes again, oldest first.
    pump();
}

void MqttPublisher::publishDiscovery() {
    const DiscoveryNames names{options_.haPrefix, options_.topicPrefix, options_.clientId, options_.expireAfterS,
                               options_.alarm, options_.calibration};
    for (int address : options_.addresses) {
        for (const Message& m : DiscoveryMessages(names, address)) publishOther(m);
    }
}

// Home Assistant says "online" on its status topic each time it starts.
// A broker that lost its retained messages meanwhile has forgotten our
// configurations, so they go again. A retained "online" is only the
// broker replaying an old birth to a new subscriber: the configurations
// went out with this connect already.
void MqttPublisher::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
    if (!options_.haDiscovery || stopping_ || retained) return;
    if (topic == HomeAssistantStatusTopic(options_.haPrefix) && payload == kOnline) publishDiscovery();
}

void MqttPublisher::onConnectionLost(const QString& reason) {
    connected_ = false;
    ackWatch_.stop();
    for (std::size_t i = 0; i < handed_; ++i) queue_[i].mid = 0;
    handed_ = 0;
    emit connectionChanged(false, reason);
    // A broker lost while stopping takes our will as the last word.
    if (stopping_) transport_.disconnectFromBroker();
}

void MqttPublisher::onDelivered(int mid) {
    if (mid == 0) return;
    if (stopping_ && mid == offlineMid_) {
        stopDeadline_.stop();
        transport_.disconnectFromBroker();
        return;
    }
    for (std::size_t i = 0; i < handed_; ++i) {
        if (queue_[i].mid == mid) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            --handed_;
            break;
        }
    }
    pump();
    if (stopping_ && offlineMid_ == 0 && handed_ == 0) sendOffline();
}

void MqttPublisher::stop() {
    if (stopping_) return;
    stopping_ = true;
    if (!connected_) {
        // An attempt may be under way (a TLS handshake on a slow line):
        // its outcome, a connection to drain the queue into or a refusal
        // to report, gets the same time as records in flight do. A broker
        // found unreachable meanwhile ends the wait (onConnectionLost).
        stopDeadline_.start(kStopWaitMs);
        return;
    }
    if (handed_ == 0) {
        sendOffline();
        return;
    }
    stopDeadline_.start(kStopWaitMs);
}

void MqttPublisher::sendOffline() {
    if (offlineMid_ != 0) {
        // The broker never acknowledged "offline": disconnect regardless.
        transport_.disconnectFromBroker();
        return;
    }
    offlineMid_ = connected_ ? publishOther({ProcessStatusTopic(options_.topicPrefix), kOffline, 1, true}) : 0;
    if (offlineMid_ == 0) {
        transport_.disconnectFromBroker();
        return;
    }
    stopDeadline_.start(kStopWaitMs);
}

void MqttPublisher::finishStop() {
    if (stopped_) return;
    stopped_ = true;
    stopDeadline_.stop();
    ackWatch_.stop();
    connected_ = false;
    emit stopped(queue_.size());
}

}  // namespace ph::mqtt
