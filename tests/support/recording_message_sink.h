#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "ui/message_sink.h"

namespace ph::test {

// Records every message box instead of showing it.
class RecordingMessageSink : public MessageSink {
public:
    void showMessage(QWidget*, const MessageBoxSpec& box) override {
        shown.push_back(box);
        if (whileOpen) whileOpen(box);
    }
    std::vector<MessageBoxSpec> shown;
    // Runs while the box would be open (a modal box runs the event loop).
    std::function<void(const MessageBoxSpec&)> whileOpen;
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
    void clear() { shown.clear(); }
};

}  // namespace ph::test
