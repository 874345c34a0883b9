// The port and rate lists change only on a chosen entry: the operator's
// events, sent as the toolkit delivers them.
#include <QAbstractItemView>
#include <QFile>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>

#include "support/window_fixture.h"

namespace ph::test {
namespace {

class ListTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        openPort();  // COM1 at 9600, Click ran once in the Load
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 10000));
    }
    // Port switches since the log was last emptied: each runs CommPort once.
    long clicks() const {
        return std::count_if(port.log.begin(), port.log.end(),
                             [](const std::string& s) { return s.rfind("CommPort=", 0) == 0; });
    }
    static void wheel(QWidget* target, int notches) {
        const QPointF at = QRectF(target->rect()).center();
        QWheelEvent ev(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &ev);
    }
    QByteArray savedFile() {
        QFile f(dir.filePath("comm.set"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(ListTest, WheelTypingEnterAndLeavingSwitchNothing) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"wheel, not focused", [&] { w->txtFunID->setFocus(); wheel(w->Combo1, -1); wheel(w->Combo1, 1); }},
        {"wheel, focused", [&] { w->Combo1->setFocus(); wheel(w->Combo1, -1); wheel(w->Combo1, -3); }},
        {"typed text and Enter",
         [&] {
             w->Combo1->setFocus();
             w->Combo1->lineEdit()->selectAll();
             QTest::keyClicks(w->Combo1, "COM2");
             QTest::keyClick(w->Combo1, Qt::Key_Return);
         }},
        {"typed text and leaving the box",
         [&] {
             w->Combo1->setFocus();
             w->Combo1->lineEdit()->selectAll();
             QTest::keyClicks(w->Combo1, "COM3");
             QTest::keyClick(w->Combo1, Qt::Key_Tab);
         }},
    };
    for (const Case& c : cases) {
        port.clearLog();
        c.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks(), 0) << c.name;
        EXPECT_EQ(port.commPort, 1) << c.name;
        EXPECT_TRUE(port.open) << c.name;
        EXPECT_EQ(w->Combo1->currentIndex(), 0) << c.name;
        EXPECT_EQ(w->Combo1->currentText().toStdString(), "COM1") << c.name;
    }
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(ListTest, TypedRateIsNotSavedAndTheBoxShowsWhatIs) {
    // The Load selected 9600; a typed 19200 is not a choice.
    w->Combo2->setFocus();
    w->Combo2->lineEdit()->selectAll();
    QTest::keyClicks(w->Combo2, "19200");
    wheel(w->Combo2, -1);
    QTest::keyClick(w->Combo2, Qt::Key_Return);
    EXPECT_EQ(w->Combo2->currentText().toStdString(), "9600");
    w->on_cmdCom_Click();
    EXPECT_EQ(savedFile(), "1,9600\r\n");

    // Text typed into a list with nothing selected goes back to the
    // list's initial text when the box is left.
    writeCommSet("20,9600\r\n");
    makeWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 10000));
    port.clearLog();
    w->Combo1->setFocus();
    w->Combo1->lineEdit()->selectAll();
    QTest::keyClicks(w->Combo1, "COM2");
    w->txtFunID->setFocus();
    EXPECT_EQ(clicks(), 0);
    EXPECT_EQ(w->Combo1->currentIndex(), -1);
    EXPECT_EQ(w->Combo1->currentText().toStdString(), "COM4");
}

TEST_F(ListTest, AChosenEntryRaisesExactlyOneClick) {
    // Arrow keys on the closed list: one Click per press.
    w->Combo1->setFocus();
    port.clearLog();
    QTest::keyClick(w->Combo1, Qt::Key_Down);
    EXPECT_EQ(clicks(), 1);
    EXPECT_EQ(port.commPort, 2);
    EXPECT_TRUE(port.open);
    QTest::keyClick(w->Combo1, Qt::Key_Down);
    QTest::keyClick(w->Combo1, Qt::Key_Up);
    EXPECT_EQ(clicks(), 3);
    EXPECT_EQ(port.commPort, 2);

    // A click on an entry of the open list.
    port.clearLog();
    w->Combo1->showPopup();
    QAbstractItemView* list = w->Combo1->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), 10000));
    const QRect entry = list->visualRect(list->model()->index(4, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks(), 1);
    EXPECT_EQ(port.commPort, 5);
    EXPECT_EQ(w->Combo1->currentText().toStdString(), "COM5");

    // The rate list: an arrow key is a choice, and the save stores it.
    w->Combo2->setFocus();
    QTest::keyClick(w->Combo2, Qt::Key_Down);
    EXPECT_EQ(w->Combo2->currentText().toStdString(), "14400");
    w->on_cmdCom_Click();
    EXPECT_EQ(savedFile(), "5,14400\r\n");
}

}  // namespace
}  // namespace ph::test
