#include "ui/fonts.h"

#include <QFontDatabase>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace ph {

namespace {

QStringList Fallbacks(const QString& family) {
    if (family == QStringLiteral("Arial"))
        return {"Liberation Sans", "DejaVu Sans", "Noto Sans CJK SC"};
    // SimSun sets Latin letters and spaces at half the width of a Chinese
    // character, and the captions (the gaps in "将地址       改为" above all)
    // were spaced for that; the monospaced CJK face keeps those widths.
    if (family == QStringLiteral("宋体"))
        return {"SimSun", "Noto Sans Mono CJK SC", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
    return {"Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei", "DejaVu Serif"};
}

// The family of the list that this machine has, as Qt would pick it: the
// first one installed. Found once per family and process. A font given
// one concrete family spares fontconfig the substitution and the sorted
// fallback list Qt asks it for on every font with several families, which
// was a tenth of the window's start-up; a glyph the face lacks still
// finds a fallback then, only later and only when needed. Empty when
// none is installed: the whole list then goes to fontconfig as it is.
// Fonts are made on the GUI thread only.
QString ConcreteFamily(const QString& family) {
    static QHash<QString, QString> resolved;
    if (const auto it = resolved.constFind(family); it != resolved.constEnd()) return *it;
    static const QStringList installedList = QFontDatabase::families();
    static const QSet<QString> installed(installedList.begin(), installedList.end());
    QString found;
    QStringList candidates{family};
    candidates << Fallbacks(family);
    for (const QString& candidate : candidates) {
        if (installed.contains(candidate)) {
            found = candidate;
            break;
        }
    }
    resolved.insert(family, found);
    return found;
}

}  // namespace

QFont RequestFont(const QString& family, qreal pointSize, bool bold) {
    QFont font;
    const QString concrete = ConcreteFamily(family);
    if (!concrete.isEmpty()) {
        font.setFamily(concrete);
    } else {
        QStringList families{family};
        families << Fallbacks(family);
        font.setFamilies(families);
    }
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont WindowFont() { return RequestFont(QStringLiteral("宋体"), 9); }

}  // namespace ph
