#include "ui/classic_frame.h"

#include <QPainter>

namespace ph {

namespace {

// Left edge of the caption's background and the text inside it.
constexpr int kCaptionLeft = 6;
constexpr int kCaptionPad = 2;
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);

}  // namespace

ClassicFrame::ClassicFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

int ClassicFrame::borderTop() const { return fontMetrics().height() / 2; }

void ClassicFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int top = borderTop();

    // Etched, as the classic control draws it: a shadow line with a
    // highlight line one pixel below and to the right of it.
    const int w = width() - 2;
    const int h = height() - top - 2;
    p.setPen(kHighlight);
    p.drawRect(1, top + 1, w, h);
    p.setPen(kShadow);
    p.drawRect(0, top, w, h);

    if (title().isEmpty()) return;
    const QFontMetrics fm = fontMetrics();
    const int textWidth = fm.horizontalAdvance(title());
    const QRect caption(kCaptionLeft, 0, qMin(textWidth + 2 * kCaptionPad, width() - 2 * kCaptionLeft), fm.height());
    p.fillRect(caption, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(caption.adjusted(kCaptionPad, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
}

}  // namespace ph
