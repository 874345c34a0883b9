/*
 * Draws a straight line in a child widget sized to enclose both end points.
 */
#include "ui/line_widget.h"

#include <QPainter>

namespace ph {

LineWidget::LineWidget(QPoint from, QPoint to, QWidget* parent) : QWidget(parent), from_(from), to_(to) {
    const QRect box = QRect(from, to).normalized().adjusted(0, 0, 1, 1);
    setGeometry(box);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    // The points are in parent coordinates; subtracting pos() makes them local.
    p.drawLine(from_ - pos(), to_ - pos());
}

}  // namespace ph
