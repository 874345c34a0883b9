#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

namespace ph {

// The application's style, except that a text box's panel (its sunken
// frame and white field) is drawn once per size and state and then copied.
// The style draws that panel with antialiased rounded strokes, which cost
// more than the text inside; a value box repaints it on every reading.
// The copy is the style's own drawing, made on the grey every box of the
// window sits on, so the pixels are the same.
class CachedPanelStyle final : public QProxyStyle {
public:
    // The grey under the boxes, which shows at the panel's rounded corners.
    explicit CachedPanelStyle(const QColor& background);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The instance the window's boxes share, owned by the application; it
    // keeps the grey of its first call.
    static CachedPanelStyle* forGrey(const QColor& background);

private:
    QColor background_;
    mutable QHash<QString, QPixmap> panels_;
};

}  // namespace ph
