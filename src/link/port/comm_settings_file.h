#pragma once

#include <QString>
#include <optional>

#include "link/core/comm_settings.h"

namespace ph {

// comm.set in the settings folder (see link/settings_folder.h).
QString CommSetPath(const QString& settingsFolder);

// Nothing when the file is missing, unreadable, not two 16-bit numbers,
// or not a regular file at all: a FIFO, device, socket or directory put
// there (directly or behind a link) is never opened in a way that can
// block, and at most a few KiB of a regular file are read.
std::optional<CommSettings> LoadCommSet(const QString& path);

// Writes a new file beside the target, syncs it and renames it over the
// old one, so a crash or a full disk never leaves half a file and a
// failure leaves the old file exactly as it was. A link at the path is
// replaced, never written through. Returns the system's reason on failure.
std::optional<QString> SaveCommSet(const QString& path, const CommSettings& s);

}  // namespace ph
