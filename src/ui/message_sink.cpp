/*
 * Turns a message's content into a modal Qt dialog and returns only after the user closes it.
 */
#include "ui/message_sink.h"

#include <QMessageBox>

namespace ph {

void QtMessageSink::showMessage(QWidget* parent, const MessageBoxContent& box) {
    QMessageBox dialog(box.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, box.title,
                       box.text, QMessageBox::Ok, parent);
    dialog.exec();
}

}  // namespace ph
