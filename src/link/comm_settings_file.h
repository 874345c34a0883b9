#pragma once

#include <QString>
#include <optional>

#include "link/comm_settings.h"

namespace ph {

// comm.set in the program's directory.
QString CommSetPath(const QString& programDir);

// Nothing when the file is missing, unreadable or not two 16-bit numbers.
std::optional<CommSettings> LoadCommSet(const QString& path);

// Writes a temporary file beside the target and renames it over the old
// one, so a crash or a full disk never leaves half a file. Returns the
// system's reason on failure.
std::optional<QString> SaveCommSet(const QString& path, const CommSettings& s);

}  // namespace ph
