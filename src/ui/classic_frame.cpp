#include "ui/classic_frame.h"

#include <QEvent>
#include <QPainter>

namespace ph {

namespace {

// Left edge of the caption's background and the text inside it.
constexpr int kCaptionLeft = 6;
constexpr int kCaptionPad = 2;
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);

}  // namespace

ClassicFrame::ClassicFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
    caption_.setCacheEnabled(true);
}

int ClassicFrame::borderTop() const { return fontMetrics().height() / 2; }

void ClassicFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        captionLaidOut_ = false;
    QGroupBox::changeEvent(event);
}

const QTextLayout& ClassicFrame::caption() const {
    // The title is checked here because QGroupBox::setTitle tells no one,
    // and the resolution because a move to another screen sends no font
    // change.
    if (captionLaidOut_ && caption_.text() == title() && captionDpi_ == logicalDpiY()) return caption_;
    captionDpi_ = logicalDpiY();
    // As QPainter::drawText lays out one unwrapped line at the top left,
    // in the font the painter gets from this widget.
    caption_.setText(title());
    caption_.setFont(QFont(font(), this));
    QTextOption option;
    option.setTextDirection(layoutDirection());
    caption_.setTextOption(option);
    caption_.beginLayout();
    QTextLine line = caption_.createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    caption_.endLayout();
    captionLaidOut_ = true;
    return caption_;
}

int ClassicFrame::captionWidth() const {
    const QTextLayout& laidOut = caption();
    return laidOut.lineCount() ? qRound(laidOut.lineAt(0).horizontalAdvance()) : 0;
}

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
    const QRect background(kCaptionLeft, 0, qMin(captionWidth() + 2 * kCaptionPad, width() - 2 * kCaptionLeft),
                           fm.height());
    p.fillRect(background, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    const QTextLayout& laidOut = caption();
    const QRectF text = QRectF(background.adjusted(kCaptionPad, 0, 0, 0));
    // Text that does not fit its box is clipped to it, as drawText does.
    const QTextLine line = laidOut.lineAt(0);
    const bool clip = !text.contains(QRectF(text.topLeft(), QSizeF(line.naturalTextWidth(), line.height())));
    if (clip) p.setClipRect(text, Qt::IntersectClip);
    laidOut.draw(&p, text.topLeft());
}

}  // namespace ph
