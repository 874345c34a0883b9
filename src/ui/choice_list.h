#pragma once

#include <QComboBox>

namespace ph {

// An editable list that changes its selection only when the operator
// chooses an entry: a click in the open list, or an arrow key on the
// closed list (one activation per press). The wheel does nothing, and
// typed text never selects an entry: Enter, or leaving the box, puts the
// text back to the selected entry's, so the box shows what is in force.
class ChoiceList final : public QComboBox {
public:
    ChoiceList(const QStringList& entries, const QString& initialText, QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restoreText();

    // The text shown while no entry is selected.
    QString initialText_;
};

}  // namespace ph
