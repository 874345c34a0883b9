#pragma once

#include <QString>
#include <vector>

#include "outputs/mqtt/mqtt_transport.h"

// Home Assistant's MQTT discovery: retained configurations that make each
// sensor's values appear on a dashboard with no hand configuration.
namespace ph::mqtt {

struct DiscoveryNames {
    QString haPrefix;     // "homeassistant"
    QString topicPrefix;  // P: records on P/N, status on P/status and P/N/status
    QString clientId;     // makes the entity ids unique per line
    // A value not refreshed for this long turns unavailable (0: never).
    int expireAfterS = 0;
    // With an alarm band: a problem sensor on P/N/alarm.
    bool alarm = false;
    // With the calibrations watched: "last calibration" and "calibration
    // due" from P/N/calibration.
    bool calibration = false;
};

// Where Home Assistant says "online" when it starts: "<haPrefix>/status".
QString HomeAssistantStatusTopic(const QString& haPrefix);

// The retained configurations for one address: one per measured value
// (poll/measured_values.h), in the table's order, on
// "<haPrefix>/sensor/<node>/<N>_<topic leaf>/config", and with an alarm
// band "<haPrefix>/binary_sensor/<node>/<N>_alarm/config".
std::vector<Message> DiscoveryMessages(const DiscoveryNames& names, int address);

}  // namespace ph::mqtt
