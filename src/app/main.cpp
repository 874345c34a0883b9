#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/stop_signals.h"
#include "app/tool_startup.h"
#include "link/core/settings_folder.h"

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

constexpr const char* kUsage =
    "usage: ph-sensor-tool [options]\n"
    "  the pH sensor's window; the port and rate are chosen in it\n"
    "  --help      this list\n"
    "  --version   the program's name and version\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before any display is needed, so they work from a script.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--version") {
            std::printf("ph-sensor-tool %s\n", PH_VERSION);
            return 0;
        }
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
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
