#pragma once

#include <QString>

class QWidget;

namespace ph {

enum class MessageIcon { None, Warning };

struct MessageBoxContent {
    QString text;
    QString title;  // never empty by the time a sink sees it
    MessageIcon icon = MessageIcon::None;
};

// Where the window's modal message boxes go; tests put a recorder here.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(QWidget* parent, const MessageBoxContent& box) = 0;
};

// Modal QMessageBox with an OK button.
class QtMessageSink final : public MessageSink {
public:
    void showMessage(QWidget* parent, const MessageBoxContent& box) override;
};

}  // namespace ph
