// The window on a real X server: the titles the server holds and the
// pixels it shows, which an offscreen window cannot tell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/fake_serial_port.h"
#include <QGroupBox>
#include "ui/frm_main.h"
#include "ui/message_sink.h"

namespace ph::test {
namespace {

// Compared as a whole, so text added to the title on its way to the server fails the test too.
const QString kMainTitle = QStringLiteral("KV4417C酸碱度传感器工具软件-ph-sensor-tool 开源项目");
// The one background colour; pixels are compared with it exactly, with no tolerance.
const QRgb kGrey = qRgb(224, 224, 224);

// _NET_WM_NAME of an X window, as a window manager reads it.
QString XTitle(WId window) {
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The title holds Chinese characters. A UTF-8 locale makes xprop print them as such, which the
    // decoding below relies on.
    env.insert("LC_ALL", "C.UTF-8");
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-id", QString::number(window), "-notype", "_NET_WM_NAME"});
    // Failures come back as bracketed text: it equals no expected title, and it shows in the
    // assertion what went wrong.
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0) return "<xprop failed>";
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    // Takes what lies between the first and the last quote, so quotes inside a title do not cut it
    // short. For _NET_WM_NAME = "abc" the quotes are at 15 and 19, and mid(16, 3) gives abc.
    const int first = out.indexOf('"');
    const int last = out.lastIndexOf('"');
    return first >= 0 && last > first ? out.mid(first + 1, last - first - 1) : "<no title: " + out + ">";
}

// Shows a window on the display with a fake port but real message boxes. The window is declared
// last and so destroyed first, before the port, sink and directory it was given.
class OnXTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        w = std::make_unique<frmMain>(port, boxes, dir.path());
        w->Load();
        w->show();
        // Until the window is exposed, the server has no finished picture of it to hand back.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 10000));
    }

    // The window's pixels as the X server holds them.
    QImage grab() {
        // repaint() draws at once and the event round passes the drawing on, so the grab does not
        // return an older picture. RGB32 makes every pixel opaque, as the qRgb constants are.
        w->repaint();
        QCoreApplication::processEvents();
        return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    FakeSerialPort port;
    QtMessageSink boxes;
    std::unique_ptr<frmMain> w;
};

TEST_F(OnXTest, WindowAndMessageBoxesCarryExactlyTheirOwnTitles) {
    EXPECT_EQ(XTitle(w->winId()).toStdString(), kMainTitle.toStdString());
    // A window without an icon would give a null pixmap, whose size is not 32 by 32.
    EXPECT_EQ(w->windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    struct Case {
        const char* name;
        std::function<void()> trigger;
        QString title;
    };
    // The second case puts a bad station in the query, which brings up a box that sets no title
    // and so must carry the application's.
    const Case cases[] = {
        {"save box", [&] { w->Combo1->setCurrentIndex(0); w->on_cmdCom_Click(); }, "系统提示"},
        {"box without a title of its own", [&] { w->txtStationID->setText("x"); w->on_comDoOnce_Click(); },
         frmMain::kAppTitle},
    };
    for (const Case& c : cases) {
        QString seen = "<no box>";
        QTimer poll;
        int rounds = 0;
        // The trigger does not return while its modal box is open, so this timer, run by the box's
        // own event loop, has to read the title and close the box. It waits for exposure, because
        // before that the server may not hold the title yet.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed()) {
                seen = XTitle(box->winId());
                box->accept();
            } else if (++rounds > 500) {  // 10 s watchdog
                // Closed unread after 500 rounds of 20 ms. The title then stays at its placeholder
                // and the comparison fails instead of the test hanging.
                if (box) box->accept();
            }
        });
        poll.start(20);
        c.trigger();
        poll.stop();
        EXPECT_EQ(seen.toStdString(), c.title.toStdString()) << c.name;
    }
}

// Rows of the caption that hold ink, found in the frame's own pixels.
std::pair<int, int> InkRows(const QImage& img, const QRect& frame, int captionWidth, int below) {
    // Both stay -1 when no ink is found, and the caller's check that the ink reaches below the
    // border then fails.
    int first = -1, last = -1;
    for (int y = 0; y < below; ++y) {
        for (int x = 8; x < 8 + captionWidth && x < frame.width() - 8; ++x) {
            // Ink is whatever is neither background nor the darker grey, which is left out so that
            // it does not count as text.
            if (img.pixel(frame.x() + x, frame.y() + y) != kGrey && img.pixel(frame.x() + x, frame.y() + y) != qRgb(128, 128, 128)) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

QString FirstNotGrey(const QImage& img, const QRegion& region, QPoint offset) {
    // The region is in the widget's own coordinates and the offset moves it into the image. The
    // position reported is the widget's, which makes a failure easy to find in the layout. QRect's
    // bottom() and right() are the last pixels inside, hence the <= in both loops.
    for (const QRect& r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = img.pixel(offset.x() + x, offset.y() + y);
                if (p != kGrey)
                    return QStringLiteral("(%1,%2) is %3,%4,%5").arg(x).arg(y).arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
            }
    }
    // An empty string means that the whole region is grey.
    return {};
}

TEST_F(OnXTest, FramesDrawTheirBorderAboveTheirControlsAndEverythingEmptyIsOneGrey) {
    const QImage img = grab();
    // Set PH_KEEP_GRAB to a file path to keep the picture for inspection.
    if (const char* keep = std::getenv("PH_KEEP_GRAB")) img.save(keep);
    // Widget coordinates are used below as image coordinates, which holds only at one image pixel
    // per widget pixel.
    ASSERT_EQ(img.size(), w->size());

    const QList<QGroupBox*> frames = w->findChildren<QGroupBox*>();
    ASSERT_EQ(frames.size(), 9);
    QRegion windowEmpty(w->rect());
    for (QGroupBox* f : frames) {
        const std::string name = f->objectName().toStdString();
        const QRect at = f->geometry();
        windowEmpty -= at;

        // The border's top line, found right of the caption.
        int border = -1;
        // Walks down a column four pixels from the right edge, clear of the two-pixel side line.
        // The first pixel that is not grey is the top line; if none is found, -1 fails the range
        // check below and ends the test.
        for (int y = 0; y < at.height(); ++y) {
            if (img.pixel(at.x() + at.width() - 4, at.y() + y) != kGrey) {
                border = y;
                break;
            }
        }
        ASSERT_GE(border, 2) << name;
        EXPECT_LE(border, 10) << name;
        // Starts at the frame's height, so a frame without visible controls sets no tighter limit.
        int highest = at.height();
        for (QWidget* child : f->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(f)) highest = std::min(highest, child->y());
        // The line is two pixels thick. With border 6 it fills rows 6 and 7, so the first control
        // may start at row 8.
        EXPECT_LT(border + 1, highest) << name << ": the border crosses a control";

        // The line runs through the caption's text, not above or below it.
        const int captionWidth = f->fontMetrics().horizontalAdvance(f->title());
        // The search stops at the highest control, whose own pixels would otherwise count as
        // caption ink.
        const auto [top, bottom] = InkRows(img, at, captionWidth, std::min(highest, f->fontMetrics().height()));
        EXPECT_LT(top, border) << name;
        EXPECT_GT(bottom, border) << name;
        // Compares doubled values to avoid half pixels: ink in rows 2 to 11 with border 6 gives
        // |13 - 12| = 1. A limit of 3 lets the middle of the ink lie up to 1.5 pixels off the
        // line.
        EXPECT_LE(std::abs((top + bottom) - 2 * border), 3) << name << ": ink rows " << top << ".." << bottom;

        // The empty parts: everything but the border lines, the caption and
        // the controls.
        QRegion empty(f->rect());
        // Takes out the four border lines, two pixels each, and then the caption, which starts at
        // x = 8 just as in InkRows.
        empty -= QRect(0, border, at.width(), 2);
        empty -= QRect(0, at.height() - 2, at.width(), 2);
        empty -= QRect(0, border, 2, at.height() - border);
        empty -= QRect(at.width() - 2, border, 2, at.height() - border);
        empty -= QRect(8, 0, std::min(captionWidth, at.width() - 16), f->fontMetrics().height());
        // Hidden controls are not taken out: the place of one must look like empty background.
        for (QWidget* child : f->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(f)) empty -= child->geometry();
        // Frame1 is stacked over the bottom edge of Frame11.
        for (QWidget* sibling : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (sibling != f && w->children().indexOf(sibling) > w->children().indexOf(f))
                empty -= sibling->geometry().translated(-at.topLeft());
        EXPECT_EQ(FirstNotGrey(img, empty, at.topLeft()).toStdString(), "") << name;
    }
    // Besides the frames, Label4 is the only area excluded, so anything else drawn on the window
    // itself is reported.
    windowEmpty -= w->Label4->geometry();
    EXPECT_EQ(FirstNotGrey(img, windowEmpty, {}).toStdString(), "") << "window";

    // The picture boxes around their images and labels.
    for (QWidget* picture : {w->PictureShow, w->Picture2}) {
        // All children are taken out here, hidden ones too. mapTo gives the picture's origin in
        // the window however deeply it is nested.
        QRegion empty(picture->rect());
        for (QWidget* child : picture->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            empty -= child->geometry();
        EXPECT_EQ(FirstNotGrey(img, empty, picture->mapTo(w.get(), QPoint())).toStdString(), "")
            << picture->objectName().toStdString();
    }
}

}  // namespace
}  // namespace ph::test
