#pragma once

#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "outputs/mqtt/broker_settings.h"
#include "outputs/mqtt/mqtt_publisher.h"
#include "process/quiet_reporter.h"
#include "poll/record_sink.h"

namespace ph::mqtt {
class MosquittoTransport;
}

namespace ph::cli {

class CalibrationWatch;

// The poll's records on a broker. The publisher and its transport live on a
// thread of their own, so a write only queues the record there: the
// poll's cadence never waits on the broker. The first write connects. A refused login or a failed
// TLS verification makes the next write fail with the cause.
class BrokerSink : public RecordSink {
public:
    BrokerSink(mqtt::BrokerSettings broker, mqtt::PublisherOptions options);
    ~BrokerSink() override;
    BrokerSink(const BrokerSink&) = delete;
    BrokerSink& operator=(const BrokerSink&) = delete;

    bool write(const Record& r) override;
    std::string error() const override;
    bool broken() const override { return failed_; }
    // Each record also refreshes its address's P/N/calibration from this.
    void watchCalibrations(const CalibrationWatch* w) { calibrations_ = w; }

    // Lets the queue drain briefly, publishes offline, disconnects
    // cleanly and ends the thread. The records that were never sent.
    // `hurry`, asked every 50 ms while it waits, ends the wait at once
    // when it says so (a second stop signal).
    std::size_t stop(const std::function<bool()>& hurry = {});
    std::uint64_t dropped() const { return dropped_; }
    // For the --http page and metrics, from any thread: the broker's
    // session, and the records waiting for it (refreshed every 250 ms).
    bool connected() const { return connected_; }
    std::size_t queued() const { return queued_; }

private:
    void onFailed(mqtt::Failure kind, const QString& message);
    void onConnection(bool up, const std::string& cause);

    std::string where_;  // host:port, for messages
    const CalibrationWatch* calibrations_ = nullptr;
    QThread thread_;
    QObject home_;  // lives on thread_: the context of everything run there
    QTimer* depth_ = nullptr;  // a child of home_
    std::unique_ptr<mqtt::MosquittoTransport> transport_;
    std::unique_ptr<mqtt::MqttPublisher> publisher_;
    QuietReporter connection_;
    QuietReporter overflow_;
    QuietReporter trouble_;
    std::unique_ptr<QTimer> summaries_;  // made and ended on thread_
    bool up_ = false;   // on thread_

    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> connected_{false};
    std::atomic<std::size_t> queued_{0};
    mutable std::mutex mutex_;
    std::string error_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace ph::cli
