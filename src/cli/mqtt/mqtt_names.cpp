#include "cli/mqtt/mqtt_names.h"

namespace ph::mqtt {

namespace {

// A topic level may hold anything but the separator and the wildcards;
// a name from the machine may hold any of them.
QString TopicLevel(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() == 0)
            c = QLatin1Char('_');
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

}  // namespace

QString PortBaseName(const QString& port) {
    QString p = port;
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString DefaultTopicPrefix(const QString& hostname, const QString& port) {
    return QStringLiteral("ph-sensor/%1/%2").arg(TopicLevel(hostname), TopicLevel(PortBaseName(port)));
}

QString DefaultClientId(const QString& hostname, const QString& port) {
    return QStringLiteral("ph-sensor-%1-%2").arg(TopicLevel(hostname), TopicLevel(PortBaseName(port)));
}

QString ProcessStatusTopic(const QString& prefix) { return prefix + QStringLiteral("/status"); }

QString RecordTopic(const QString& prefix, int address) { return prefix + QLatin1Char('/') + QString::number(address); }

QString SensorStatusTopic(const QString& prefix, int address) {
    return RecordTopic(prefix, address) + QStringLiteral("/status");
}

}  // namespace ph::mqtt
