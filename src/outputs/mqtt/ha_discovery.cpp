#include "outputs/mqtt/ha_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "outputs/mqtt/mqtt_names.h"
#include "poll/measured_values.h"

namespace ph::mqtt {

namespace {

// Discovery topic levels and ids allow letters, digits, '_' and '-'.
bool FitsNodeId(QChar c) {
    return (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

QString NodeId(const QString& text) { return Sanitised(text, FitsNodeId); }

}  // namespace

QString HomeAssistantStatusTopic(const QString& haPrefix) { return haPrefix + QStringLiteral("/status"); }

std::vector<Message> DiscoveryMessages(const DiscoveryNames& names, int address) {
    const QString node = NodeId(names.clientId);
    const QString n = QString::number(address);

    QJsonObject device;
    device[QStringLiteral("identifiers")] = QJsonArray{node + QLatin1Char('_') + n};
    device[QStringLiteral("name")] = QStringLiteral("pH sensor %1 (%2)").arg(n, names.topicPrefix);
    // One device per address, named by the project that publishes it.
    device[QStringLiteral("manufacturer")] = QStringLiteral("ph-sensor-tool");
    device[QStringLiteral("model")] = QStringLiteral("MODBUS RTU pH sensor");
    device[QStringLiteral("sw_version")] = QStringLiteral(PH_SENSOR_TOOL_VERSION);

    // Both must hold: the process is connected (its will says otherwise)
    // and this sensor answers.
    QJsonObject process;
    process[QStringLiteral("topic")] = ProcessStatusTopic(names.topicPrefix);
    process[QStringLiteral("payload_available")] = QStringLiteral("online");
    process[QStringLiteral("payload_not_available")] = QStringLiteral("offline");
    QJsonObject sensor;
    sensor[QStringLiteral("topic")] = SensorStatusTopic(names.topicPrefix, address);
    sensor[QStringLiteral("payload_available")] = QStringLiteral("ok");
    sensor[QStringLiteral("payload_not_available")] = QStringLiteral("not-answering");

    std::vector<Message> out;
    for (const cli::MeasuredValue& value : cli::MeasuredValues()) {
        const QString key = QString::fromLatin1(value.field);
        const QString leaf = QString::fromLatin1(value.topicLeaf);
        QJsonObject config;
        config[QStringLiteral("name")] = QString::fromUtf8(value.haName);
        config[QStringLiteral("unique_id")] = node + QLatin1Char('_') + n + QLatin1Char('_') + leaf;
        config[QStringLiteral("state_topic")] = RecordTopic(names.topicPrefix, address);
        // An error record carries no values: keep the last one shown until
        // the sensor status says it stopped answering.
        config[QStringLiteral("value_template")] =
            QStringLiteral("{{ value_json.%1 if value_json.%1 is defined else this.state }}").arg(key);
        config[QStringLiteral("availability")] = QJsonArray{process, sensor};
        config[QStringLiteral("availability_mode")] = QStringLiteral("all");
        // Kept on every value, for Home Assistant's long-term statistics.
        config[QStringLiteral("state_class")] = QStringLiteral("measurement");
        if (*value.deviceClass) {
            // A class carries its own unit (pH's has none, and refuses
            // one), so a value with a class shows the record's decimals.
            config[QStringLiteral("device_class")] = QString::fromLatin1(value.deviceClass);
            config[QStringLiteral("suggested_display_precision")] = value.reg.decimals;
        }
        // The will covers a process that dies; this covers one that hangs,
        // or a broker link that stops passing its records.
        if (names.expireAfterS > 0) config[QStringLiteral("expire_after")] = names.expireAfterS;
        config[QStringLiteral("device")] = device;
        out.push_back({QStringLiteral("%1/sensor/%2/%3_%4/config").arg(names.haPrefix, node, n, leaf),
                       QJsonDocument(config).toJson(QJsonDocument::Compact), 1, true});
    }
    if (names.alarm) {
        QJsonObject config;
        config[QStringLiteral("name")] = QStringLiteral("pH alarm");
        config[QStringLiteral("unique_id")] = node + QLatin1Char('_') + n + QStringLiteral("_alarm");
        config[QStringLiteral("state_topic")] = AlarmTopic(names.topicPrefix, address);
        // "None" is Home Assistant's word for a state it does not know.
        config[QStringLiteral("value_template")] =
            QStringLiteral("{{ 'ON' if value in ['low', 'high'] else ('OFF' if value == 'ok' else 'None') }}");
        config[QStringLiteral("device_class")] = QStringLiteral("problem");
        config[QStringLiteral("availability")] = QJsonArray{process};
        config[QStringLiteral("device")] = device;
        out.push_back({QStringLiteral("%1/binary_sensor/%2/%3_alarm/config").arg(names.haPrefix, node, n),
                       QJsonDocument(config).toJson(QJsonDocument::Compact), 1, true});
    }
    if (names.calibration) {
        const QString topic = CalibrationTopic(names.topicPrefix, address);
        QJsonObject last;
        last[QStringLiteral("name")] = QStringLiteral("last calibration");
        last[QStringLiteral("unique_id")] = node + QLatin1Char('_') + n + QStringLiteral("_last_calibration");
        last[QStringLiteral("state_topic")] = topic;
        last[QStringLiteral("value_template")] =
            QStringLiteral("{{ value_json.time if value_json.time is not none else None }}");
        last[QStringLiteral("device_class")] = QStringLiteral("timestamp");
        last[QStringLiteral("availability")] = QJsonArray{process};
        last[QStringLiteral("device")] = device;
        out.push_back({QStringLiteral("%1/sensor/%2/%3_last_calibration/config").arg(names.haPrefix, node, n),
                       QJsonDocument(last).toJson(QJsonDocument::Compact), 1, true});
        QJsonObject due;
        due[QStringLiteral("name")] = QStringLiteral("calibration due");
        due[QStringLiteral("unique_id")] = node + QLatin1Char('_') + n + QStringLiteral("_calibration_due");
        due[QStringLiteral("state_topic")] = topic;
        due[QStringLiteral("value_template")] = QStringLiteral(
            "{{ 'ON' if value_json.state == 'overdue' else ('OFF' if value_json.state == 'ok' else 'None') }}");
        due[QStringLiteral("device_class")] = QStringLiteral("problem");
        due[QStringLiteral("availability")] = QJsonArray{process};
        due[QStringLiteral("device")] = device;
        out.push_back({QStringLiteral("%1/binary_sensor/%2/%3_calibration_due/config").arg(names.haPrefix, node, n),
                       QJsonDocument(due).toJson(QJsonDocument::Compact), 1, true});
    }
    return out;
}

}  // namespace ph::mqtt
