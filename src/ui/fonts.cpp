#include "ui/fonts.h"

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

}  // namespace

QFont RequestFont(const QString& family, qreal pointSize, bool bold) {
    QFont font;
    QStringList families{family};
    families << Fallbacks(family);
    font.setFamilies(families);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont WindowFont() { return RequestFont(QStringLiteral("宋体"), 9); }

}  // namespace ph
