#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "ui/message_sink.h"

namespace ph::test {

// Records every message box instead of showing it.
class RecordingMessageSink : public MessageSink {
public:
    void showMessage(QWidget*, const MessageBoxContent& box) override {
        shown.push_back(box);
        if (whileOpen) whileOpen(box);
    }
    std::vector<MessageBoxContent> shown;
    // Runs while the box would be open (a modal box runs the event loop).
    std::function<void(const MessageBoxContent&)> whileOpen;
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
    void clear() { shown.clear(); }
};

}  // namespace ph::test
