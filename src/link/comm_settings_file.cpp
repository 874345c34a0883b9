/*
 * Moves the link settings between disk and memory, leaving the text format to ParseCommSet and
 * FormatCommSet.
 */
#include "link/comm_settings_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace ph {

namespace {
// A settings file is one short line; anything bigger is not ours.
constexpr qint64 kMaxReadSize = 4096;
}  // namespace

QString CommSetPath(const QString& programDir) { return QDir(programDir).filePath("comm.set"); }

std::optional<CommSettings> LoadCommSet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A failed read gives an empty array, which the parser turns into nothing, as it does an empty
    // file.
    const QByteArray content = file.read(kMaxReadSize);
    return ParseCommSet(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
}

std::optional<QString> SaveCommSet(const QString& path, const CommSettings& s) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const std::string content = FormatCommSet(s);
    const auto size = static_cast<qint64>(content.size());
    if (file.write(content.data(), size) != size) {
        // Taken before cancelWriting so that the reason is the write's own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // The old file is replaced only here; every earlier return leaves it as it was.
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace ph
