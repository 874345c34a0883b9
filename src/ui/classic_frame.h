#pragma once

#include <QGroupBox>

namespace ph {

// A frame drawn as the classic frame control draws it: the caption at the
// top left, an etched border whose top line runs through the middle of the
// caption's text, and the caption's own background covering the line
// behind it. The border's top sits a few pixels down, so controls placed
// one caption line below the frame's top lie inside it.
class ClassicFrame final : public QGroupBox {
public:
    ClassicFrame(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The frame's top border line, in the frame's coordinates.
    int borderTop() const;
};

}  // namespace ph
