/*
 * Paints a picture over the background and the images lower in the stack, using copies stretched
 * at resize so that painting need not scale.
 */
#include "ui/indicator_image.h"

#include <QPainter>

namespace ph {

IndicatorImage::IndicatorImage(const QPixmap& picture, QWidget* pictureBox) : QWidget(pictureBox), picture_(picture) {
    // Qt does not erase the background under this attribute, so paintEvent must cover the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IndicatorImage::resizeEvent(QResizeEvent*) {
    // Stretched the way a label with scaled contents stretches its picture.
    stretched_ = QPixmap::fromImage(picture_.toImage().scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void IndicatorImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), parentWidget()->palette().brush(QPalette::Window));
    for (QObject* sibling : parentWidget()->children()) {
        // children() runs from bottom to top, so later siblings lie above this one.
        if (sibling == this) break;
        auto* below = dynamic_cast<IndicatorImage*>(sibling);
        if (below && below->isVisible() && below->geometry().intersects(geometry()))
            p.drawPixmap(below->pos() - pos(), below->stretched_);
    }
    p.drawPixmap(0, 0, stretched_);
}

}  // namespace ph
