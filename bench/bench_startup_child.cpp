// The tool's start-up exactly as main() does it, followed by one line on
// stdout once the window is shown and has painted, and its resident size.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "link/qt_serial_port.h"
#include "ui/fonts.h"
#include "ui/frm_main.h"
#include "ui/message_sink.h"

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
    QApplication::setApplicationDisplayName(ph::frmMain::kAppTitle);
    QApplication::setFont(ph::WindowFont());
    const QString programDir = QCoreApplication::applicationDirPath();
    ph::QtSerialPort port(programDir.toStdString());
    ph::QtMessageSink messages;
    ph::frmMain window(port, messages, programDir);
    window.Load();
    window.show();
    QTimer::singleShot(0, [&] {
        window.repaint();
        std::printf("ready %ld\n", ResidentKiB());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
