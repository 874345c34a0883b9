#pragma once

#include <QPixmap>
#include <QWidget>

namespace ph {

// One of the stacked indicator images of a picture box: a picture stretched
// to the image's size, brought to the front to show a state. Each image
// paints the picture box's background and the images stacked below it
// before its own picture, exactly as they would show through, and so is
// opaque: bringing one to the front repaints that one image alone, not
// the whole stack under it.
class IndicatorImage final : public QWidget {
public:
    IndicatorImage(const QPixmap& picture, QWidget* pictureBox);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap picture_;
    QPixmap stretched_;
};

}  // namespace ph
