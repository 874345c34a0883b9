#pragma once

#include <QFont>
#include <QString>

namespace ph {

// A font asked for by the family the window names, followed by families
// a Debian desktop has, so the Chinese captions always find glyphs. The
// font carries the one of them this machine has (the first installed).
QFont RequestFont(const QString& family, qreal pointSize, bool bold = false);

// The window's own text font.
QFont WindowFont();

}  // namespace ph
