/*
 * Draws a line edit's panel once into a pixmap and copies that pixmap on later paints with the
 * same key. forGrey hands out one shared instance, so the boxes using it share one cache. Other
 * elements and transformed or scaled painters go straight to the underlying style.
 */
#include "ui/cached_panel_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace ph {

// QProxyStyle takes ownership of the style it is given, so it gets a fresh one of the same name,
// not the application's own object.
CachedPanelStyle::CachedPanelStyle(const QColor& background)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), background_(background) {}

CachedPanelStyle* CachedPanelStyle::forGrey(const QColor& background) {
    static CachedPanelStyle* shared = nullptr;
    if (!shared) {
        shared = new CachedPanelStyle(background);
        shared->setParent(qApp);
        // Clears the pointer when the application deletes the style, so a later call makes a new
        // one instead of returning a dangling pointer.
        QObject::connect(shared, &QObject::destroyed, [] { shared = nullptr; });
    }
    return shared;
}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // Only the plain case is copied: no transform, whole pixels.
    if (element != PE_PanelLineEdit || !frame || !painter->transform().isIdentity() ||
        painter->device()->devicePixelRatio() != 1) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Position is left out so that equal boxes share a panel; anything else that changes the
    // drawing belongs in this key.
    const QString key = QStringLiteral("%1x%2 s%3 l%4 m%5 f%6 p%7")
                            .arg(option->rect.width())
                            .arg(option->rect.height())
                            .arg(static_cast<int>(option->state))
                            .arg(frame->lineWidth)
                            .arg(frame->midLineWidth)
                            .arg(static_cast<int>(frame->features))
                            .arg(option->palette.cacheKey());
    auto found = panels_.constFind(key);
    if (found == panels_.constEnd()) {
        QPixmap panel(option->rect.size());
        panel.fill(background_);
        QPainter p(&panel);
        QStyleOptionFrame at0 = *frame;
        // The pixmap's origin is 0,0: a panel at 5,3 drawn with its own rect would land shifted
        // and cut off.
        at0.rect.moveTo(0, 0);
        QProxyStyle::drawPrimitive(element, &at0, &p, widget);
        p.end();
        // Palettes come and go (a focus change, a new window); a box has a
        // handful of states, so a full cache means stale keys: start again.
        if (panels_.size() >= 64) panels_.clear();
        found = panels_.insert(key, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), *found);
}

}  // namespace ph
