#include "app/tool_startup.h"

#include <QApplication>
#include <QScreen>

#include "ui/fonts.h"

namespace ph {

Tool::Tool(const QString& settingsFolder)
    : port(settingsFolder.toStdString()), window(port, messages, settingsFolder) {}

void ConfigureApplication() {
    // No display name: the toolkit would append it to every title, and
    // the window and its message boxes read exactly as they are set.
    QApplication::setApplicationName("ph-sensor-tool");
    QApplication::setFont(WindowFont());
}

std::unique_ptr<Tool> StartTool(const QString& settingsFolder) {
    auto tool = std::make_unique<Tool>(settingsFolder);
    tool->window.Load();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = tool->window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        tool->window.move(frame.topLeft());
    }
    tool->window.show();
    return tool;
}

}  // namespace ph
