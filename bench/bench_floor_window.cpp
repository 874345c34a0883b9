// The floors of the start-up and memory figures: a Qt window of the tool's
// size and grey, with the application font the tool sets.
//
//   bench_floor_window --label   one label of the window's Chinese text in
//                                the window's font (start-up floor)
//   bench_floor_window --fonts   one label in each font the window shows
//                                (memory floor)
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#include "ui/fonts.h"

int main(int argc, char** argv) {
    const bool fonts = argc > 1 && std::strcmp(argv[1], "--fonts") == 0;
    QApplication app(argc, argv);
    QApplication::setFont(ph::WindowFont());
    QWidget window;
    window.setWindowTitle("floor");
    window.setFixedSize(828, 654);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto* caption = new QLabel("二次开发命令观察窗口", &window);
    caption->setGeometry(16, 16, 300, 20);
    if (fonts) {
        const QFont faces[] = {ph::RequestFont("宋体", 36), ph::RequestFont("宋体", 14.25, true),
                               ph::RequestFont("Perpetua Titling MT", 18), ph::RequestFont("Arial", 18)};
        int y = 60;
        for (const QFont& face : faces) {
            auto* l = new QLabel("酸碱度 PH 0123", &window);
            l->setFont(face);
            l->setGeometry(16, y, 500, 60);
            y += 70;
        }
    }
    window.show();
    return app.exec();
}
