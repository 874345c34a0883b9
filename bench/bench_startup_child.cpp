// The tool's start-up as main() does it, followed by one line on
// stdout once the window is shown and has painted, and its resident size.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "app/tool_startup.h"

namespace {
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ph::ConfigureApplication();
    const auto tool = ph::StartTool(QCoreApplication::applicationDirPath());
    QTimer::singleShot(0, [&] {
        tool->window.repaint();
        std::printf("ready %ld\n", ResidentKiB());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
