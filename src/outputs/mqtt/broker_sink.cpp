/*
 * Hands poll records to an MQTT publisher that lives on a worker thread, and carries the
 * publisher's news back. Calls from the poll side are posted as queued events to that thread;
 * connection changes, failures, drops and queue length return through atomics and one
 * mutex-guarded string. The publisher is built before the constructor returns, connects on the
 * first write and is destroyed in stop(), so records have to be written before stop() is called.
 */
#include "outputs/mqtt/broker_sink.h"

#include <QMetaObject>
#include <QSemaphore>

#include "outputs/mqtt/mosquitto_transport.h"
#include "poll/calibration_watch.h"
#include "poll/record_reply.h"
#include "process/shutdown.h"

namespace ph::cli {

namespace {

// The publisher drains for up to 2 s and waits as long for "offline";
// past that the broker is not answering and the thread ends regardless.
constexpr int kStopPatienceMs = 6000;
// Bounds how late a hurry request is noticed: 6000 / 50 gives at most 120 waits, with one question
// after each unsuccessful wait.
constexpr int kHurryCheckMs = 50;

}  // namespace

// where_ is built from broker in the initialiser list, before the settings are moved into the
// transport. The blocking call at the end lets the lambda take the parameters by reference, and
// means later calls find publisher_ already set.
BrokerSink::BrokerSink(mqtt::BrokerSettings broker, mqtt::PublisherOptions options)
    : where_(broker.host.toStdString() + ":" + std::to_string(broker.effectivePort())),
      connection_([this](const std::string& text) { Say("broker " + where_ + ": " + text); }),
      trouble_([this](const std::string& text) { Say("broker " + where_ + ": " + text); }) {
    thread_.setObjectName(QStringLiteral("broker"));
    thread_.start();
    // Has to happen while home_ still belongs to the calling thread, since Qt lets an object be
    // pushed only from its own thread. As context object, home_ then makes the lambdas connected
    // below run on thread_.
    home_.moveToThread(&thread_);
    // Made on their thread, so that their timers and queued events run
    // there.
    QMetaObject::invokeMethod(
        &home_,
        [&] {
            transport_ = std::make_unique<mqtt::MosquittoTransport>(std::move(broker));
            publisher_ = std::make_unique<mqtt::MqttPublisher>(*transport_, std::move(options));
            QObject::connect(publisher_.get(), &mqtt::MqttPublisher::failed, &home_,
                             [this](mqtt::Failure kind, const QString& message) { onFailed(kind, message); });
            QObject::connect(publisher_.get(), &mqtt::MqttPublisher::connectionChanged, &home_,
                             [this](bool up, const QString& cause) { onConnection(up, cause.toStdString()); });
            // Summaries of what the reporters held back come when due,
            // not only with the next line.
            summaries_ = std::make_unique<QTimer>();
            QObject::connect(summaries_.get(), &QTimer::timeout, &home_, [this] {
                connection_.flushIfDue();
                overflow_.flushIfDue();
                trouble_.flushIfDue();
            });
            summaries_->start(1000);
            QObject::connect(publisher_.get(), &mqtt::MqttPublisher::trouble, &home_,
                             [this](const QString& message) {
                                 const std::string m = message.toStdString();
                                 trouble_.say(m, "problems with the broker", m);
                             });
            depth_ = new QTimer(&home_);
            // Copies the length into an atomic, so queued() can answer from another thread without
            // touching the publisher; the figure may be up to about 250 ms old.
            QObject::connect(depth_, &QTimer::timeout, &home_, [this] { queued_ = publisher_->queued(); });
            depth_->start(250);
            QObject::connect(publisher_.get(), &mqtt::MqttPublisher::recordsDropped, &home_,
                             [this](std::uint64_t total) {
                                 // The signal carries the running total, so it is assigned and not
                                 // added.
                                 dropped_ = total;
                                 const std::string count = std::to_string(total) + " record(s) dropped so far";
                                 overflow_.say("broker queue full: " + count + ", the oldest first",
                                               "times the broker queue overflowed", count);
                             });
        },
        Qt::BlockingQueuedConnection);
}

BrokerSink::~BrokerSink() { stop(); }

// A change of state is always said; failed attempts to get the broker
// back are said once and then summed up at most every ten seconds.
void BrokerSink::onConnection(bool up, const std::string& cause) {
    connected_ = up;
    if (up) {
        connection_.flush();
        up_ = true;
        Say("broker " + where_ + ": connected");
    } else if (up_) {
        // up_ still being true tells a lost session from a failed attempt. For the sequence up,
        // down, down, the first down is said as a loss and the second goes through the reporter.
        connection_.flush();
        up_ = false;
        Say("broker " + where_ + ": connection lost: " + cause + "; records are kept and sent on reconnecting");
    } else {
        connection_.say("cannot connect: " + cause + "; records are kept, trying again every second, backing off to 30 s",
                        "reconnect attempts failed", cause);
    }
}

// Runs on thread_ while error() may be called from another, hence the lock. error_ is filled
// before failed_ is set, so a caller that sees broken() finds the cause; a later failure replaces
// the text.
void BrokerSink::onFailed(mqtt::Failure kind, const QString& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    const char* what = kind == mqtt::Failure::LoginRefused      ? "login refused"
                       : kind == mqtt::Failure::TlsVerification ? "TLS verification failed"
                       : kind == mqtt::Failure::PublishRefused  ? "publish refused"
                                                                : "broker settings";
    error_ = std::string("broker ") + where_ + ": " + what + ": " + message.toStdString();
    failed_ = true;
    SignalPipe::Wake();
}

// True means the record was queued, not that the broker has it. Once failed_ is set nothing more
// is accepted.
bool BrokerSink::write(const Record& r) {
    if (failed_) return false;
    // Connecting waits for the first record, which comes only once the
    // poll owns its line: a second poll of a busy port must end without
    // ever taking over the first one's session under the same client id.
    if (!started_) {
        started_ = true;
        // Posted before the first record to the same receiver, and Qt delivers such events in
        // order, so start() runs ahead of publishRecord().
        QMetaObject::invokeMethod(publisher_.get(), &mqtt::MqttPublisher::start, Qt::QueuedConnection);
    }
    std::string json = RecordJson(r);
    if (!json.empty() && json.back() == '\n') json.pop_back();
    // The captures hold their own values, because r may be gone by the time the event runs.
    QMetaObject::invokeMethod(
        publisher_.get(),
        [p = publisher_.get(), address = r.address, seq = r.seq, reply = ReplyOf(r),
         bytes = QByteArray::fromStdString(json)] { p->publishRecord(address, seq, reply, bytes); },
        Qt::QueuedConnection);
    if (r.alarm) {
        QMetaObject::invokeMethod(
            publisher_.get(),
            [p = publisher_.get(), address = r.address, state = QByteArray(instrument::AlarmWord(*r.alarm))] {
                p->publishAlarm(address, state);
            },
            Qt::QueuedConnection);
    }
    if (calibrations_) {
        QMetaObject::invokeMethod(
            publisher_.get(),
            [p = publisher_.get(), address = r.address,
             json = QByteArray::fromStdString(CalibrationStatusJson(calibrations_->standing(r.address)))] {
                p->publishCalibration(address, json);
            },
            Qt::QueuedConnection);
    }
    return true;
}

std::string BrokerSink::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// The first call does the work and later ones return 0, so the destructor after an explicit stop()
// does nothing. It must not run on thread_, where the blocking calls would deadlock.
std::size_t BrokerSink::stop(const std::function<bool()>& hurry) {
    if (stopped_) return 0;
    stopped_ = true;
    QSemaphore done;
    std::atomic<std::size_t> unsent{0};
    if (started_) {
        QMetaObject::invokeMethod(
            &home_,
            [&] {
                // Connected before publisher_->stop(), so a signal emitted during that call is not
                // missed. The references to locals stay valid because the publisher is destroyed
                // before this function returns.
                QObject::connect(publisher_.get(), &mqtt::MqttPublisher::stopped, &home_, [&](std::size_t n) {
                    unsent = n;
                    done.release();
                });
                publisher_->stop();
            },
            Qt::BlockingQueuedConnection);
    } else {
        done.release();  // never connected: nothing to say offline about
    }
    bool finished = false;
    for (int waited = 0; waited < kStopPatienceMs && !finished; waited += kHurryCheckMs) {
        finished = done.tryAcquire(1, kHurryCheckMs);
        if (!finished && hurry && hurry()) break;
    }
    QMetaObject::invokeMethod(
        &home_,
        [&] {
            // Without the stopped signal there is no final count, so what is still queued is taken
            // just before the publisher goes.
            if (!finished) unsent = publisher_->queued();
            summaries_.reset();
            delete depth_;
            depth_ = nullptr;
            // The publisher holds a reference to the transport, so it goes first. The timers are
            // also ended here because Qt timers must be stopped on their own thread.
            publisher_.reset();
            transport_.reset();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    // A QThread must not be destroyed while it is still running.
    thread_.wait();
    return unsent;
}

}  // namespace ph::cli
