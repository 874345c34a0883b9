#pragma once

#include <QString>
#include <memory>

#include "link/qt_serial_port.h"
#include "ui/frm_main.h"
#include "ui/message_sink.h"

namespace ph {

// The running tool: the real serial component, real message boxes and
// the window, loaded, centred and shown.
struct Tool {
    explicit Tool(const QString& programDir);
    QtSerialPort port;
    QtMessageSink messages;
    frmMain window;
};

// Application-wide settings every start needs before a window exists.
void ConfigureApplication();

std::unique_ptr<Tool> StartTool(const QString& programDir);

}  // namespace ph
