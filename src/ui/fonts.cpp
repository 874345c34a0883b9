#include "ui/fonts.h"

#include <QStringList>

namespace ph {

namespace {

QStringList Fallbacks(const QString& family) {
    if (family == QStringLiteral("Arial"))
        return {"Liberation Sans", "DejaVu Sans", "Noto Sans CJK SC"};
    if (family == QStringLiteral("宋体"))
        return {"SimSun", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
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
