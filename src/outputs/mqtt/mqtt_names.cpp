/*
 * Builds the MQTT topic names and the default client id, and checks topic prefixes and client ids
 * given as text. Host and port names pass through TopicLevel, which replaces characters a level
 * cannot hold and marks the change with a hash, so a default has no stray separators or wildcards.
 * The topic builders append fixed endings to a prefix without checking it, so a prefix has to pass
 * TopicPrefixProblem first. Both checks return an empty string for acceptable text, otherwise the
 * reason for the refusal. Nothing here keeps state, so equal inputs give equal names.
 */
#include "outputs/mqtt/mqtt_names.h"

#include <cstdint>

namespace ph::mqtt {

namespace {

// A topic level may hold anything but the separator and the wildcards;
// a name from the machine may hold any of them.
bool FitsTopicLevel(QChar c) {
    return c != QLatin1Char('/') && c != QLatin1Char('+') && c != QLatin1Char('#') && c.unicode() != 0;
}

QString TopicLevel(const QString& text) { return Sanitised(text, FitsTopicLevel); }

// FNV-1a over the UTF-8 bytes: stable across runs, machines and Qt
// versions, which a name that must stay the same after a restart needs.
std::uint32_t Fnv1a(const QByteArray& bytes) {
    std::uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        // Unsigned arithmetic wraps modulo 2^32, which the hash relies on. The cast above keeps
        // bytes from 0x80 up from being sign-extended where char is signed.
        h *= 16777619u;
    }
    return h;
}

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused before its missing byte is
            // read.
            if (i + k >= s.size()) return false;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // The bytes C0 AF decode to 0x2F, below the 0x80 that a two-byte form must reach, so this
        // hidden '/' is refused.
        if (cp < kLeast[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

// The suffix hashes the original text, so "a/b" and "a+b", which both become "a_b", still get
// different names. Empty text becomes "_-1c9dc5", while a real "_" stays as it is.
QString Sanitised(const QString& text, bool (*keep)(QChar)) {
    QString out = text;
    for (QChar& c : out) {
        if (!keep(c)) c = QLatin1Char('_');
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    if (out == text) return out;
    return out + QStringLiteral("-%1").arg(Fnv1a(text.toUtf8()) & 0xffffffu, 6, 16, QLatin1Char('0'));
}

QString PortBaseName(const QString& port) {
    QString p = port;
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    // Without a slash lastIndexOf gives -1, so the whole name is kept; "/dev/ttyUSB0" gives
    // "ttyUSB0".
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

QString AlarmTopic(const QString& prefix, int address) { return RecordTopic(prefix, address) + QStringLiteral("/alarm"); }

QString CalibrationTopic(const QString& prefix, int address) {
    return RecordTopic(prefix, address) + QStringLiteral("/calibration");
}

// The caller passes the length in bytes of the longest ending it will append, so that the full
// topic is measured and not just the prefix.
std::string TopicPrefixProblem(const std::string& prefix, std::size_t longestSuffix) {
    if (prefix.empty()) return "a topic prefix cannot be empty";
    if (prefix.find('\0') != std::string::npos) return "a topic cannot hold a NUL character";
    if (!ValidUtf8(prefix)) return "a topic must be UTF-8 text";
    if (prefix.size() + longestSuffix > kMaxTopicBytes) {
        return "too long: topics below it would be longer than MQTT's " + std::to_string(kMaxTopicBytes) +
               " bytes (the prefix has " + std::to_string(prefix.size()) + ")";
    }
    std::size_t start = 0;
    for (int level = 1;; ++level) {
        const std::size_t slash = prefix.find('/', start);
        // For "a/" the second round starts at the text's end, where substr still gives an empty
        // part, so a trailing slash is reported as level 2.
        const std::string part = prefix.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::string which = "level " + std::to_string(level);
        if (part.empty()) return which + " is empty (a '/' at the start or end, or '//')";
        if (part.find_first_of("+#") != std::string::npos) {
            return which + " holds a wildcard ('+' or '#'), which only a subscription may use";
        }
        // Reading part[0] relies on the empty check above; a '$' in later levels is accepted.
        if (level == 1 && part[0] == '$') return "the first level starts with '$', which names the broker's own topics";
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return {};
}

std::string ClientIdProblem(const std::string& id) {
    if (id.empty()) return "a client id cannot be empty";
    if (id.find('\0') != std::string::npos) return "a client id cannot hold a NUL character";
    if (!ValidUtf8(id)) return "a client id must be UTF-8 text";
    // The limit counts UTF-8 bytes, so an accented letter can use up two.
    if (id.size() > kMaxClientIdBytes) {
        return "too long: MQTT allows " + std::to_string(kMaxClientIdBytes) + " bytes, this one has " +
               std::to_string(id.size());
    }
    return {};
}

}  // namespace ph::mqtt
