#pragma once

#include <QGroupBox>
#include <QTextLayout>

namespace ph {

// A frame drawn as the classic frame control draws it: the caption at the
// top left, an etched border whose top line runs through the middle of the
// caption's text, and the caption's own background covering the line
// behind it. The border's top sits a few pixels down, so controls placed
// one caption line below the frame's top lie inside it.
class ClassicFrame final : public QGroupBox {
public:
    ClassicFrame(const QString& caption, QWidget* parent);

    // The caption's width as laid out for painting, in whole pixels.
    int captionWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The frame's top border line, in the frame's coordinates.
    int borderTop() const;

    // The caption laid out once, in the frame's font, and kept with its
    // glyphs: measuring and painting both use it, so the caption is shaped
    // once rather than on every measure and every paint. Laid out again
    // only when the caption, the font, the direction or the screen's
    // resolution changes.
    const QTextLayout& caption() const;

    mutable QTextLayout caption_;
    mutable bool captionLaidOut_ = false;
    mutable int captionDpi_ = 0;
};

}  // namespace ph
