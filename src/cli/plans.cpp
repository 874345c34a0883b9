/*
 * Turns the parsed options into the plans that the poll, the gateway and the outputs take.
 * PollPlanOf and ServePlanOf copy values across, while OutputPlanOf also derives some: default
 * names from the host and port, the broker password and the expiry time. Each output is filled in
 * only when its option is given, and the password lookup is the one step that can make a plan
 * fail.
 */
#include "cli/plans.h"

#include <QSysInfo>
#include <algorithm>

#include "outputs/mqtt/mqtt_names.h"
#include "outputs/mqtt/mqtt_password.h"
#include "process/exit_codes.h"
#include "process/say.h"

namespace ph::cli {

PollPlan PollPlanOf(const CliOptions& o) {
    PollPlan p;
    p.baud = o.baud;
    p.addresses = o.addresses;
    p.timeoutMs = o.timeoutMs;
    p.retries = o.retries;
    p.gapMs = o.gapMs;
    p.reconnectAfter = o.reconnectAfter;
    p.intervalMs = o.intervalMs;
    p.count = o.count;
    p.durationS = o.durationS;
    p.alarm.low = o.alarmLow;
    p.alarm.high = o.alarmHigh;
    p.alarm.hysteresis = o.alarmHysteresis;
    p.alarm.delayS = o.alarmDelayS;
    p.failAfter = o.failAfter;
    return p;
}

gateway::ServePlan ServePlanOf(const CliOptions& o) {
    gateway::ServePlan p;
    p.serveTcp = o.serveTcp;
    p.serveTcpHost = o.serveTcpHost;
    p.serveTcpPort = o.serveTcpPort;
    p.serveRtu = o.serveRtu;
    p.serveRtuHost = o.serveRtuHost;
    p.serveRtuPort = o.serveRtuPort;
    p.serveWrites = o.serveWrites;
    p.serveClients = o.serveClients;
    p.serveTimeoutMs = o.serveTimeoutMs;
    p.serveHoldS = o.serveHoldS;
    p.serveIdleS = o.serveIdleS;
    p.serveUnsent = o.serveUnsent;
    p.serveInput = o.serveInput;
    p.verbose = o.verbose;
    // Tells the gateway whether it runs next to a poll or on its own.
    p.besidePoll = o.command == "poll";
    return p;
}

// exitCode is written only on the path that returns nothing, so the caller must look at the result
// first. With a broker or a page asked for, o.intervalMs must hold a value, as it is dereferenced
// unchecked.
std::optional<OutputPlan> OutputPlanOf(const CliOptions& o, const std::string& run, int& exitCode) {
    OutputPlan plan;
    plan.output = o.output;
    plan.format = o.format;
    const QString host = QSysInfo::machineHostName();
    const QString port = QString::fromStdString(o.port);
    if (!o.mqtt.empty()) {
        mqtt::BrokerSettings broker;
        broker.host = QString::fromStdString(o.mqttHost);
        broker.port = o.mqttPort;
        broker.clientId =
            o.clientId.empty() ? mqtt::DefaultClientId(host, port) : QString::fromStdString(o.clientId);
        broker.username = QString::fromStdString(o.username);
        broker.tlsCaFile = QString::fromStdString(o.tlsCa);
        broker.tlsCertFile = QString::fromStdString(o.tlsCert);
        broker.tlsKeyFile = QString::fromStdString(o.tlsKey);
        // Without a username no password is looked up, so neither a bad password file nor its
        // warning comes up.
        if (!o.username.empty()) {
            const mqtt::PasswordLookup pw = mqtt::LoadPassword(QString::fromStdString(o.passwordFile));
            if (!pw.error.isEmpty()) {
                Say("--password-file: " + pw.error.toStdString());
                exitCode = kExitUsage;
                return std::nullopt;
            }
            if (!pw.warning.isEmpty()) Say("warning: " + pw.warning.toStdString());
            // Finding no password is not an error: the username then goes to the broker settings
            // alone.
            if (pw.password) broker.password = *pw.password;
        }
        // The expiry set at the end of this block is rounded up to whole seconds and is at least
        // 10: 2500 ms with failAfter 4 makes 12.5 s, so 13, while 1000 ms with failAfter 3 makes 4
        // s, so 10.
        mqtt::PublisherOptions& publishing = plan.publishing;
        publishing.topicPrefix =
            o.topicPrefix.empty() ? mqtt::DefaultTopicPrefix(host, port) : QString::fromStdString(o.topicPrefix);
        // The same id as the connection uses, default or given. It is copied here because broker
        // is moved from further down.
        publishing.clientId = broker.clientId;
        publishing.qos = o.qos;
        // The cast relies on o.queue not being negative, which would turn into an enormous limit.
        publishing.queueLimit = static_cast<std::size_t>(o.queue);
        publishing.failAfter = o.failAfter;
        publishing.haDiscovery = o.haDiscovery;
        publishing.haPrefix = QString::fromStdString(o.haPrefix);
        publishing.addresses = o.addresses;
        publishing.alarm = o.alarmLow || o.alarmHigh;
        // Records come every interval, error records too: a value silent
        // for the time the not-answering rule allows, and a tick more, is
        // stale.
        publishing.expireAfterS =
            std::max(10, static_cast<int>((static_cast<long long>(*o.intervalMs) * (o.failAfter + 1) + 999) / 1000));
        plan.broker = std::move(broker);
        // stdout stays quiet: the broker is the output, and a file only
        // when one is asked for.
        plan.lines = !o.output.empty();
    }
    if (!o.http.empty()) {
        http::ServiceSettings page;
        page.addresses = o.addresses;
        page.run = run;
        page.port = o.port;
        page.host = host.toStdString();
        page.limits = {o.httpHistoryS, *o.intervalMs, o.failAfter};
        // One bound is enough for an alarm; with neither, page.alarm is left untouched and the
        // hysteresis and delay are not passed on.
        if (o.alarmLow || o.alarmHigh) {
            instrument::AlarmSettings alarm;
            alarm.low = o.alarmLow;
            alarm.high = o.alarmHigh;
            alarm.hysteresis = o.alarmHysteresis;
            alarm.delayS = o.alarmDelayS;
            page.alarm = alarm;
        }
        plan.page = std::move(page);
        plan.pageListen = {o.httpHost, o.httpPort, o.httpClients};
    }
    // Stands apart from the broker and the page: the calibration record is followed with any
    // choice of outputs.
    if (o.calibrationWatched()) {
        plan.calibrationRecord =
            o.calibrationRecord.empty() ? std::string(kDefaultCalibrationRecord) : o.calibrationRecord;
        plan.calibrationDueDays = o.calibrationDueDays;
    }
    return plan;
}

}  // namespace ph::cli
