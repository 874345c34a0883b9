/*
 * Finds the broker password, in the file when one is named and otherwise in the environment value
 * handed in. The one-argument LoadPassword only fetches that value and passes it on, so the other
 * one decides everything without looking at the process environment itself. Errors and warnings go
 * back as text in the result; nothing is printed here.
 */
#include "cli/mqtt/mqtt_password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ph::mqtt {

namespace {

// A password is one short line; anything longer is not a password file.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

QString Reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

PasswordLookup LoadPassword(const QString& passwordFile, const std::optional<QByteArray>& environment) {
    PasswordLookup out;
    // A named file wins outright: the environment value is not a fallback when the file cannot be
    // read.
    if (passwordFile.isEmpty()) {
        if (environment) out.password = QString::fromUtf8(*environment);
        return out;
    }
    const QByteArray path = passwordFile.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = QStringLiteral("cannot read the password file %1: %2").arg(passwordFile, Reason());
        return out;
    }
    // The mode of the file actually opened, not of whatever the name
    // points at a moment later.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = QStringLiteral("cannot read the password file %1: not a regular file").arg(passwordFile);
        ::close(fd);
        return out;
    }
    // Only a warning, the password is still read. The mode shows as four octal digits: 0640 gives
    // "its group", 0644 gives "every user".
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        out.warning = QStringLiteral("the password file %1 is readable by %2 (mode %3); chmod 600 it")
                          .arg(passwordFile,
                               (st.st_mode & S_IROTH) ? QStringLiteral("every user") : QStringLiteral("its group"))
                          .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    }
    QByteArray content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close, which may overwrite errno.
            out.error = QStringLiteral("cannot read the password file %1: %2").arg(passwordFile, Reason());
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        content.append(buf, static_cast<int>(n));
        if (static_cast<std::size_t>(content.size()) > kMaxFileBytes) {
            out.error = QStringLiteral("the password file %1 is too large to be one").arg(passwordFile);
            ::close(fd);
            return out;
        }
    }
    ::close(fd);
    // Only the first line counts, without its line ending: "abc\r\ndef" gives "abc". With no
    // newline the whole content is the line.
    const int end = content.indexOf('\n');
    if (end >= 0) content.truncate(end);
    if (content.endsWith('\r')) content.chop(1);
    out.password = QString::fromUtf8(content);
    return out;
}

PasswordLookup LoadPassword(const QString& passwordFile) {
    std::optional<QByteArray> environment;
    // qgetenv returns an empty array both for an unset variable and for an empty one, so the test
    // keeps the two apart.
    if (qEnvironmentVariableIsSet(kPasswordEnvironment)) environment = qgetenv(kPasswordEnvironment);
    return LoadPassword(passwordFile, environment);
}

}  // namespace ph::mqtt
