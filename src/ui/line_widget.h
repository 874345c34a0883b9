#pragma once

#include <QPoint>
#include <QWidget>

namespace ph {

// A drawn line between two points of its parent, like a form's line
// control. It takes no input.
class LineWidget final : public QWidget {
public:
    LineWidget(QPoint from, QPoint to, QWidget* parent);
    QPoint from() const { return from_; }
    QPoint to() const { return to_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint from_;
    QPoint to_;
};

}  // namespace ph
