#pragma once

#include <QString>

// The names a poll publishes under, derived from where it runs, so that
// address 1 on two lines or at two sites never lands on the same topic.
namespace ph::mqtt {

// The last path component of the port, "/dev/serial/by-id/usb-x-port0"
// -> "usb-x-port0", "COM3" -> "COM3".
QString PortBaseName(const QString& port);

// "ph-sensor/<hostname>/<port basename>".
QString DefaultTopicPrefix(const QString& hostname, const QString& port);
// "ph-sensor-<hostname>-<port basename>", stable across restarts.
QString DefaultClientId(const QString& hostname, const QString& port);

// The topics below a prefix P.
QString ProcessStatusTopic(const QString& prefix);                // P/status
QString RecordTopic(const QString& prefix, int address);          // P/N
QString SensorStatusTopic(const QString& prefix, int address);    // P/N/status

}  // namespace ph::mqtt
