#include "ui/choice_list.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

namespace ph {

ChoiceList::ChoiceList(const QStringList& entries, const QString& initialText, QWidget* parent)
    : QComboBox(parent), initialText_(initialText) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The toolkit selects the entry whose text was typed, on Enter, on
    // leaving the box and through its completer; none of that is a choice.
    setCompleter(nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    addItems(entries);
    setCurrentIndex(-1);
    setEditText(initialText);
}

void ChoiceList::restoreText() {
    const QString settled = currentIndex() >= 0 ? itemText(currentIndex()) : initialText_;
    if (lineEdit()->text() != settled) lineEdit()->setText(settled);
}

void ChoiceList::wheelEvent(QWheelEvent* event) { event->ignore(); }

void ChoiceList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        restoreText();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void ChoiceList::focusOutEvent(QFocusEvent* event) {
    restoreText();
    QComboBox::focusOutEvent(event);
}

}  // namespace ph
