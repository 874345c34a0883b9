#pragma once

#include <QString>
#include <cstddef>
#include <string>

// The names a poll publishes under, derived from where it runs, so that
// address 1 on two lines or at two sites never lands on the same topic.
namespace ph::mqtt {

// What MQTT allows for a topic name and a client id, in UTF-8 bytes.
inline constexpr std::size_t kMaxTopicBytes = 65535;
inline constexpr std::size_t kMaxClientIdBytes = 65535;

// The last path component of the port, "/dev/serial/by-id/usb-x-port0"
// -> "usb-x-port0", "COM3" -> "COM3".
QString PortBaseName(const QString& port);

// "ph-sensor/<hostname>/<port basename>".
QString DefaultTopicPrefix(const QString& hostname, const QString& port);
// "ph-sensor-<hostname>-<port basename>", stable across restarts.
QString DefaultClientId(const QString& hostname, const QString& port);

// A name made fit for a topic level or an id: every character outside
// `keep` becomes '_'. Where that changed anything, "-" and six hex digits
// of a hash of the original follow, so that two names that differ only
// in such characters ("a+b", "a#b") never end up the same.
QString Sanitised(const QString& text, bool (*keep)(QChar));

// The topics below a prefix P.
QString ProcessStatusTopic(const QString& prefix);                // P/status
QString RecordTopic(const QString& prefix, int address);          // P/N
QString SensorStatusTopic(const QString& prefix, int address);    // P/N/status
QString AlarmTopic(const QString& prefix, int address);           // P/N/alarm
QString CalibrationTopic(const QString& prefix, int address);     // P/N/calibration

// Why topics under `prefix` could never be published, or empty: every
// level must be there (no empty level) and free of '+' and '#', the
// first must not start with '$' (the broker's own topics), the text must
// be UTF-8 without NUL, and the longest topic, the prefix and
// `longestSuffix` more bytes, must fit what MQTT allows.
std::string TopicPrefixProblem(const std::string& prefix, std::size_t longestSuffix);
// The same for a client id: 1 to 65535 bytes of UTF-8 without NUL.
std::string ClientIdProblem(const std::string& id);

}  // namespace ph::mqtt
