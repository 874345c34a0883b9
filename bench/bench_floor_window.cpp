// The floors of the start-up and memory figures: a Qt window of the tool's
// size and grey, with the application font the tool sets.
//
//   bench_floor_window --label   one label of the window's Chinese text in
//                                the window's font (start-up floor)
//   bench_floor_window --fonts   one label in each font the window shows
//                                (memory floor)
#include <QApplication>
#include <QWidget>
#include <cstring>

#include "floor_window.h"

int main(int argc, char** argv) {
    const bool fonts = argc > 1 && std::strcmp(argv[1], "--fonts") == 0;
    QApplication app(argc, argv);
    const auto window = ph::bench::BuildFloorWindow(fonts);
    window->show();
    return app.exec();
}
