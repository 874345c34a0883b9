#pragma once

#include <QString>
#include <memory>

#include "link/port/com_port.h"
#include "ui/frm_main.h"
#include "ui/message_sink.h"

namespace ph {

// The running tool: the real serial component (a tty or a network line
// behind each COMn), real message boxes and the window, loaded, centred
// and shown.
struct Tool {
    explicit Tool(const QString& settingsFolder);
    ComPort port;
    QtMessageSink messages;
    frmMain window;
};

// Application-wide settings every start needs before a window exists.
void ConfigureApplication();

// settingsFolder holds comm.set and the COMn links: SettingsFolder() of
// the program's own folder for the real tool, a scratch folder in tests.
std::unique_ptr<Tool> StartTool(const QString& settingsFolder);

}  // namespace ph
