/*
 * Queues the records of a poll, feeds them to the transport in order, and keeps the process and
 * sensor status topics current. The first handed_ entries of queue_ are with the transport and
 * carry its message id; the rest wait with id 0. publishRecord, onConnected and onDelivered call
 * pump to move that border forward. A stop runs through sendOffline to disconnectFromBroker, with
 * stopDeadline_ limiting the waits, and finishStop reports it once the transport says it is
 * disconnected.
 */
#include "cli/mqtt/mqtt_publisher.h"

#include "cli/mqtt/ha_discovery.h"
#include "cli/mqtt/mqtt_names.h"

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
    connect(&transport_, &MqttTransport::failed, this, &MqttPublisher::failed);
    connect(&transport_, &MqttTransport::disconnected, this, &MqttPublisher::finishStop);
    stopDeadline_.setSingleShot(true);
    connect(&stopDeadline_, &QTimer::timeout, this, &MqttPublisher::sendOffline);
}

void MqttPublisher::start() {
    // The will travels inside the MQTT CONNECT packet, so it has to be set before the transport
    // starts.
    transport_.setWill({ProcessStatusTopic(options_.topicPrefix), kOffline, 1, true});
    transport_.start();
}

void MqttPublisher::publishRecord(int address, std::uint64_t seq, SensorReply reply, const QByteArray& json) {
    if (stopping_) return;
    queue_.push_back({address, seq, json, 0});
    std::size_t dropped = 0;
    // With a limit of 3 and two of three records in flight, a fourth pushes out the oldest:
    // handed_ falls from 2 to 1 and still counts exactly the in-flight entries at the front.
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
    // Silence must satisfy the streak rule before the status turns, while one reply of another
    // kind turns it back to Ok. Only a change is published.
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
        transport_.publish({SensorStatusTopic(options_.topicPrefix, address),
                            status == SensorStatus::Ok ? QByteArrayLiteral("ok") : QByteArrayLiteral("not-answering"),
                            1, true});
    }
}

void MqttPublisher::pump() {
    while (connected_ && handed_ < queue_.size() && handed_ < static_cast<std::size_t>(MqttTransport::kMaxInFlight)) {
        Pending& p = queue_[handed_];
        const int mid = transport_.publish({RecordTopic(options_.topicPrefix, p.address), p.json, options_.qos, false});
        // Id 0 means the message was not taken: the entry stays first among the waiting ones, and
        // the next pump tries it again.
        if (mid == 0) return;
        p.mid = mid;
        ++handed_;
    }
}

void MqttPublisher::onConnected() {
    connected_ = true;
    // The connection came up after the stop: skip "online" and the queue, and go straight to the
    // farewell.
    if (stopping_) {
        sendOffline();
        return;
    }
    transport_.publish({ProcessStatusTopic(options_.topicPrefix), kOnline, 1, true});
    for (const auto& [address, s] : sensors_) {
        if (s.status != SensorStatus::Unknown) publishStatus(address, s.status);
    }
    if (options_.haDiscovery) {
        const DiscoveryNames names{options_.haPrefix, options_.topicPrefix, options_.clientId};
        for (int address : options_.addresses) {
            for (const Message& m : DiscoveryMessages(names, address)) transport_.publish(m);
        }
    }
    emit connectionChanged(true, QString());
    // Whatever was in flight when the line dropped goes again, oldest first.
    pump();
}

void MqttPublisher::onConnectionLost(const QString& reason) {
    connected_ = false;
    // The ids belong to the lost connection. Clearing them lets pump start again at the front, so
    // a record whose acknowledgement got lost may go out twice.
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
    // The whole in-flight part is searched, so acknowledgements may come in any order; the id of a
    // dropped record matches nothing.
    for (std::size_t i = 0; i < handed_; ++i) {
        if (queue_[i].mid == mid) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            --handed_;
            break;
        }
    }
    pump();
    // The test of offlineMid_ matters: a second sendOffline disconnects at once, so a late record
    // acknowledgement would cut short the wait for "offline".
    if (stopping_ && offlineMid_ == 0 && handed_ == 0) sendOffline();
}

void MqttPublisher::stop() {
    if (stopping_) return;
    stopping_ = true;
    if (!connected_) {
        transport_.disconnectFromBroker();
        return;
    }
    if (handed_ == 0) {
        sendOffline();
        return;
    }
    // Until this runs out onDelivered keeps pumping, so waiting records still go out too.
    stopDeadline_.start(kStopWaitMs);
}

void MqttPublisher::sendOffline() {
    if (offlineMid_ != 0) {
        // The broker never acknowledged "offline": disconnect regardless.
        transport_.disconnectFromBroker();
        return;
    }
    offlineMid_ = connected_ ? transport_.publish({ProcessStatusTopic(options_.topicPrefix), kOffline, 1, true}) : 0;
    if (offlineMid_ == 0) {
        transport_.disconnectFromBroker();
        return;
    }
    stopDeadline_.start(kStopWaitMs);
}

void MqttPublisher::finishStop() {
    // The stopped signal goes out once, with the number of records left undelivered in the queue.
    if (stopped_) return;
    stopped_ = true;
    stopDeadline_.stop();
    connected_ = false;
    emit stopped(queue_.size());
}

}  // namespace ph::mqtt
