#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

// The broker password comes from a file or the environment, never from
// the command line (where every user of the machine can read it), and is
// never printed.
namespace ph::mqtt {

inline constexpr const char* kPasswordEnvironment = "PH_SENSOR_MQTT_PASSWORD";
// A password is one short line; a larger file is not a password file.
inline constexpr std::size_t kMaxPasswordFileBytes = 4 * 1024;

struct PasswordLookup {
    std::optional<QString> password;  // none: no file given and no variable set
    QString error;    // the file was given but cannot be read: the run must not go on
    QString warning;  // the file is readable by group or others
};

// The file wins over the variable. The password is the file's first line,
// without its line end. `environment` is the variable's value, if set.
PasswordLookup LoadPassword(const QString& passwordFile, const std::optional<QByteArray>& environment);
// The same with the process's own environment.
PasswordLookup LoadPassword(const QString& passwordFile);

}  // namespace ph::mqtt
