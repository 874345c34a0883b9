#pragma once
// The floor windows the start-up figures are set against: a Qt window of
// the tool's size and grey, with the application font the tool sets.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <memory>

#include "ui/fonts.h"

namespace ph::bench {

// One label of the window's Chinese text in the window's font (the
// start-up floor); with `fonts`, one more label in each font the window
// shows (the memory floor).
inline std::unique_ptr<QWidget> BuildFloorWindow(bool fonts) {
    QApplication::setFont(ph::WindowFont());
    auto owned = std::make_unique<QWidget>();
    QWidget& window = *owned;
    window.setWindowTitle("floor");
    window.setFixedSize(828, 654);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto* caption = new QLabel("二次开发命令观察窗口", &window);
    caption->setGeometry(16, 16, 300, 20);
    if (!fonts) return owned;
    const QFont faces[] = {ph::RequestFont("宋体", 36), ph::RequestFont("宋体", 14.25, true),
                           ph::RequestFont("Perpetua Titling MT", 18), ph::RequestFont("Arial", 18)};
    int y = 60;
    for (const QFont& face : faces) {
        auto* l = new QLabel("酸碱度 PH 0123", &window);
        l->setFont(face);
        l->setGeometry(16, y, 500, 60);
        y += 70;
    }
    return owned;
}

}  // namespace ph::bench
