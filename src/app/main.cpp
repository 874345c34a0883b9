#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "link/qt_serial_port.h"
#include "ui/fonts.h"
#include "ui/frm_main.h"
#include "ui/message_sink.h"

namespace {

// Without a display Qt aborts with a toolkit message that tells an
// operator nothing; say what is missing instead.
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "ph-sensor-tool: no display found. It is a desktop program: start it from a desktop "
                     "session, or set DISPLAY (for example run it under xvfb-run).\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("ph-sensor-tool");
    QApplication::setApplicationDisplayName(ph::frmMain::kAppTitle);
    QApplication::setFont(ph::WindowFont());

    const QString programDir = QCoreApplication::applicationDirPath();
    ph::QtSerialPort port(programDir.toStdString());
    ph::QtMessageSink messages;
    ph::frmMain window(port, messages, programDir);
    window.Load();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.show();
    return app.exec();
}
