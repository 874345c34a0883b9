// The tool as main() starts it, stop signals included, but on the folder
// given as its argument instead of its own, with the 50 ms polling loop
// started. It says on stdout what the signal tests wait for:
//   "open 1" / "open 0"  the port after start-up
//   "polling"            replies from the sensor have been decoded
//   "box"                (with --box) a message box is open over the loop
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/stop_signals.h"
#include "app/tool_startup.h"

namespace {
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool withBox = argc > 2 && std::strcmp(argv[2], "--box") == 0;
    QApplication app(argc, argv);
    ph::ConfigureApplication();
    const ph::StopSignals stopSignals;
    if (!stopSignals.error().empty()) return 3;
    const auto tool = ph::StartTool(QString::fromLocal8Bit(argv[1]));
    ph::frmMain& w = tool->window;
    Say(tool->port.PortOpen() ? "open 1" : "open 0");

    w.txtTimerSet->setText("50");
    w.cmdOneM->click();
    bool polling = false;
    bool boxShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!polling && w.lblCounter->text().toInt() >= 3 && !w.txtValue(0)->text().isEmpty()) {
            polling = true;
            Say("polling");
            // An entry the next tick refuses: its box runs a loop of its
            // own until the operator (or a stop signal) ends it.
            if (withBox) w.txtStationID->setText("x");
        }
        if (withBox && !boxShown && QApplication::activeModalWidget()) {
            boxShown = true;
            Say("box");
        }
    });
    watch.start(10);
    return app.exec();
}
