/*
 * Picks the broker password from a named file or, when no file is named, from the environment
 * value, and returns it with any error or warning in one result.
 */
#include "outputs/mqtt/mqtt_password.h"

#include <sys/stat.h>

#include "process/user_file.h"

namespace ph::mqtt {

PasswordLookup LoadPassword(const QString& passwordFile, const std::optional<QByteArray>& environment) {
    PasswordLookup out;
    if (passwordFile.isEmpty()) {
        // A variable set to nothing still gives an empty password; only an unset one leaves it as
        // none.
        if (environment) out.password = QString::fromUtf8(*environment);
        return out;
    }
    // Never blocks on a FIFO, never reads more than a password's worth,
    // and the mode checked is that of the file actually read.
    const cli::UserFile file = cli::ReadUserFile(passwordFile.toLocal8Bit().toStdString(), kMaxPasswordFileBytes);
    if (!file.error.empty()) {
        out.error = QStringLiteral("cannot read the password file %1: %2")
                        .arg(passwordFile, QString::fromLocal8Bit(file.error.c_str()));
        return out;
    }
    // Only a warning: loading goes on. Mode 0640 has the group bit but not the others bit, so the
    // text says "its group" and prints 0640.
    if (file.mode & (S_IRGRP | S_IROTH)) {
        out.warning = QStringLiteral("the password file %1 is readable by %2 (mode %3); chmod 600 it")
                          .arg(passwordFile,
                               (file.mode & S_IROTH) ? QStringLiteral("every user") : QStringLiteral("its group"))
                          .arg(file.mode & 0777, 4, 8, QLatin1Char('0'));
    }
    QByteArray content = QByteArray::fromStdString(file.content);
    const int end = content.indexOf('\n');
    // The cut comes first so that a carriage return before the newline ends up last: "pw\r\nnote"
    // becomes "pw\r", then "pw". The NUL check below therefore sees the first line only.
    if (end >= 0) content.truncate(end);
    if (content.endsWith('\r')) content.chop(1);
    if (content.contains('\0')) {
        out.error = QStringLiteral("the password file %1 holds a NUL byte").arg(passwordFile);
        return out;
    }
    out.password = QString::fromUtf8(content);
    return out;
}

PasswordLookup LoadPassword(const QString& passwordFile) {
    std::optional<QByteArray> environment;
    if (qEnvironmentVariableIsSet(kPasswordEnvironment)) environment = qgetenv(kPasswordEnvironment);
    return LoadPassword(passwordFile, environment);
}

}  // namespace ph::mqtt
