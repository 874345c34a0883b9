// poll --mqtt: the settings from the options, the password from its file
// or the environment, the poll into the broker, and a clean stop.
#include <poll.h>

#include <algorithm>

#include <QSysInfo>

#include "outputs/mqtt/broker_sink.h"
#include "process/exit_codes.h"
#include "outputs/mqtt/mqtt_names.h"
#include "outputs/mqtt/mqtt_password.h"
#include "poll/calibration_watch.h"
#include "cli/commands.h"
#include "cli/plans.h"

namespace ph::cli {

int RunBrokerPoll(const Context& c) {
    const CliOptions& o = c.options;
    const QString host = QSysInfo::machineHostName();
    const QString port = QString::fromStdString(o.port);

    mqtt::BrokerSettings broker;
    broker.host = QString::fromStdString(o.mqttHost);
    broker.port = o.mqttPort;
    broker.clientId = o.clientId.empty() ? mqtt::DefaultClientId(host, port) : QString::fromStdString(o.clientId);
    broker.username = QString::fromStdString(o.username);
    broker.tlsCaFile = QString::fromStdString(o.tlsCa);
    broker.tlsCertFile = QString::fromStdString(o.tlsCert);
    broker.tlsKeyFile = QString::fromStdString(o.tlsKey);
    if (!o.username.empty()) {
        const mqtt::PasswordLookup pw = mqtt::LoadPassword(QString::fromStdString(o.passwordFile));
        if (!pw.error.isEmpty()) {
            Say("--password-file: " + pw.error.toStdString());
            return kExitUsage;
        }
        if (!pw.warning.isEmpty()) Say("warning: " + pw.warning.toStdString());
        if (pw.password) broker.password = *pw.password;
    }

    mqtt::PublisherOptions publishing;
    publishing.topicPrefix =
        o.topicPrefix.empty() ? mqtt::DefaultTopicPrefix(host, port) : QString::fromStdString(o.topicPrefix);
    publishing.clientId = broker.clientId;
    publishing.qos = o.qos;
    publishing.queueLimit = static_cast<std::size_t>(o.queue);
    publishing.failAfter = o.failAfter;
    publishing.haDiscovery = o.haDiscovery;
    publishing.haPrefix = QString::fromStdString(o.haPrefix);
    publishing.addresses = o.addresses;
    publishing.alarm = o.alarmLow || o.alarmHigh;
    // Records come every interval, error records too: a value silent for
    // the time the not-answering rule allows, and a tick more, is stale.
    publishing.expireAfterS =
        std::max(10, static_cast<int>((static_cast<long long>(*o.intervalMs) * (o.failAfter + 1) + 999) / 1000));

    // stdout stays quiet: the broker is the output, and a file only when
    // one is asked for.
    std::unique_ptr<LineSink> file;
    if (!o.output.empty()) {
        std::string error;
        file = LineSink::Open(o.output, o.format, error);
        if (!file) {
            Say(error);
            return kExitOutput;
        }
        file->watchStop(c.sigpipe);
    }
    const auto calibrations = CalibrationWatchOf(o);
    publishing.calibration = calibrations != nullptr;
    BrokerSink sink(std::move(broker), std::move(publishing), file.get());
    sink.watchCalibrations(calibrations.get());
    int code = PollServing(c, sink, &sink, calibrations.get());
    // The queue's last chance to land waits on the broker; another stop
    // signal meanwhile ends it at once.
    const unsigned stops = c.sigpipe.stops();
    const std::size_t unsent = sink.stop([&] {
        pollfd p{c.sigpipe.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) c.sigpipe.collect();
        return c.sigpipe.stops() > stops;
    });
    Say("broker: dropped " + std::to_string(sink.dropped()) + ", unsent at exit " + std::to_string(unsent));
    // A refusal that came after the poll's last record (a short poll, a
    // slow TLS handshake) is as final as one that came during it.
    if (sink.broken() && code != kExitOutput) {
        Say(sink.error());
        code = kExitOutput;
    }
    return code;
}

}  // namespace ph::cli
