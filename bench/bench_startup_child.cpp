// The tool's start-up as main() does it, followed by one line on stdout
// once the window has finished its first paint, and its resident size.
#include <QApplication>
#include <QEvent>
#include <memory>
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

// Ready means the window's first paint has finished: the event after the
// first paint event of the window itself.
class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                std::printf("ready %ld\n", ResidentKiB());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ph::ConfigureApplication();
    FirstPaint firstPaint;
    auto tool = std::make_unique<ph::Tool>(QCoreApplication::applicationDirPath());
    tool->window.installEventFilter(&firstPaint);
    tool->window.Load();
    tool->window.show();
    return app.exec();
}
