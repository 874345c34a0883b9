// Screenshots of the window at fixed states, taken from the X server the
// way the operator sees them, for the pixel-identity check
// (tests/pixels/pixel-identity.sh): a change that should only make the
// window cheaper must leave every one of them identical.
//
//   window_screens --save DIR          write DIR/NN-state.png
//   window_screens --compare DIR1 DIR2 exit 1 and name every state that differs
//
// Nothing forces a full repaint before a shot: the window paints what its
// own updates ask for, so a repaint skipped by mistake shows as a
// difference.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

#include "support/fake_serial_port.h"
#include "app/tool_startup.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace {

using ph::test::Bytes;

// Replies of a sensor whose values wander, with their CRCs.
std::vector<std::uint8_t> DataReply(int ph, int raw, int analysis) {
    std::vector<std::uint8_t> r{0x01, 0x03, 0x06};
    for (int v : {ph, raw, analysis}) {
        const auto u = static_cast<std::uint16_t>(v);
        r.push_back(static_cast<std::uint8_t>(u >> 8));
        r.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : r) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    r.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    r.push_back(static_cast<std::uint8_t>(crc >> 8));
    return r;
}

void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

int Save(const QString& out) {
    QDir().mkpath(out);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("comm.set"));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("1,9600\r\n");
    }
    ph::test::FakeSerialPort port;
    ph::test::RecordingMessageSink sink;
    ph::frmMain w(port, sink, dir.path());
    w.setNumberFormat(ph::NumberFormat{"."});
    w.Load();
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 10000)) return 1;

    int n = 0;
    const auto shot = [&](const char* state) {
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        Settle();
        const QImage img = w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        img.save(QStringLiteral("%1/%2-%3.png").arg(out).arg(++n, 2, 10, QChar('0')).arg(state));
    };
    const auto reply = [&](const std::vector<std::uint8_t>& bytes) {
        port.receive(bytes);
    };

    shot("loaded");
    w.on_comDoOnce_Click();
    shot("query-sent");
    reply(DataReply(700, -100, 10));
    shot("reply-shown");

    // The loop: ticks and replies with wandering values, short and long
    // texts, negative and positive.
    w.txtTimerSet->setText("50");
    w.on_cmdOneM_Click();
    w.Timer2->stop();  // ticks are run by hand, one state each
    const int values[][3] = {{701, -99, 11}, {1399, -32768, 32767}, {0, 0, 0}, {702, 1234, -5}, {688, -1, 9}};
    for (const auto& v : values) {
        w.on_Timer2_Timer();
        shot("tick-sent");
        reply(DataReply(v[0], v[1], v[2]));
        shot("tick-shown");
    }
    // A block longer than the hex box shows, then a plain reply again: the
    // box scrolls back to its top.
    w.on_Timer2_Timer();
    std::vector<std::uint8_t> longBlock = DataReply(703, 5, 6);
    for (int i = 0; i < 300; ++i) longBlock.push_back(static_cast<std::uint8_t>(i * 7));
    reply(longBlock);
    shot("long-block");
    w.on_Timer2_Timer();
    reply(DataReply(704, 6, 7));
    shot("after-long-block");
    // The operator in the hex box, then a reply.
    w.txtState->setFocus();
    w.on_Timer2_Timer();
    reply(DataReply(705, 7, 8));
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    shot("hex-box-was-focused");

    // A reply that never comes, then the port lost.
    w.on_Timer2_Timer();
    shot("tick-unanswered");
    port.open = false;
    w.on_comDoOnce_Click();
    shot("port-closed");
    return 0;
}

int Compare(const QString& a, const QString& b) {
    const QStringList names = QDir(a).entryList({"*.png"}, QDir::Files, QDir::Name);
    if (names.isEmpty() || names != QDir(b).entryList({"*.png"}, QDir::Files, QDir::Name)) {
        std::fprintf(stderr, "the two folders hold different states\n");
        return 1;
    }
    int differ = 0;
    for (const QString& name : names) {
        const QImage x(a + "/" + name), y(b + "/" + name);
        if (x.size() != y.size()) {
            std::printf("%s: size %dx%d against %dx%d\n", qPrintable(name), x.width(), x.height(), y.width(), y.height());
            ++differ;
            continue;
        }
        long pixels = 0;
        QRect where;
        for (int py = 0; py < x.height(); ++py)
            for (int px = 0; px < x.width(); ++px)
                if (x.pixel(px, py) != y.pixel(px, py)) {
                    ++pixels;
                    where |= QRect(px, py, 1, 1);
                }
        if (pixels) {
            std::printf("%s: %ld pixels differ, within %d,%d %dx%d\n", qPrintable(name), pixels, where.x(), where.y(),
                        where.width(), where.height());
            ++differ;
        }
    }
    std::printf("%d of %lld states identical\n", static_cast<int>(names.size()) - differ,
                static_cast<long long>(names.size()));
    return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ph::ConfigureApplication();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--save") return Save(args[2]);
    if (args.size() == 4 && args[1] == "--compare") return Compare(args[2], args[3]);
    std::fprintf(stderr, "usage: window_screens --save DIR | --compare DIR1 DIR2\n");
    return 2;
}
