#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/stop_signals.h"
#include "app/tool_startup.h"
#include "link/settings_folder.h"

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
    ph::ConfigureApplication();
    // Before the port opens, so a stop never finds it open without a way
    // to close it; destroyed after the tool, which closes the port.
    const ph::StopSignals stopSignals;
    if (!stopSignals.error().empty())
        std::fprintf(stderr, "ph-sensor-tool: stop signals not handled: %s\n", stopSignals.error().c_str());
    const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
    const auto tool = ph::StartTool(QString::fromStdString(ph::SettingsFolder(programDir)));
    return app.exec();
}
