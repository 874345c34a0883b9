// Long run of the polling loop over a bad line: the offscreen window and
// the real Qt serial backend against ph-sensor-sim with faults injected,
// polling every 50 ms. Prints what came of it as `key value` lines: how
// many polls went out, how many replies were decoded and lost, and the
// resident size at the start, at the end and at its peak.
//
//   bench_soak [--seconds N] [--interval-ms N] [--faults "OPTIONS"]
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "link/port/forwarding_serial_port.h"
#include "link/port/qt_serial_port.h"
#include "ui/frm_main.h"
#include "ui/message_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the simulator answers a data query with under --fixed.
const Bytes kGoodReply{0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};
// Split at spaces before it reaches the simulator, with no quoting, so no single option or value
// in it may hold a space.
const char* const kDefaultFaults = "--drop-every 50 --garbage-every 37 --corrupt-crc-every 41 --split";

// The key must carry its colon, as in "VmHWM:", since it is matched as a prefix and the number is
// parsed right behind it. strtol skips the padding and stops at the unit. A key that is not found
// gives 0, as does a file that cannot be opened.
long StatusKiB(const char* key) {
    long value = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t len = std::strlen(key);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, key, len) == 0) value = std::strtol(line + len, nullptr, 10);
        }
        std::fclose(f);
    }
    return value;
}

// statm counts pages, so the second field is scaled by the page size in KiB: with 4096-byte pages,
// 5000 resident pages give 5000 * 4 = 20000.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Counts the boxes; a real modal box would stop the loop for good
// offscreen, with nobody there to close it.
class CountingSink final : public ph::MessageSink {
public:
    // Returns at once, so polling goes on; only the text of the latest box is kept.
    void showMessage(QWidget*, const ph::MessageBoxContent& box) override {
        ++shown;
        last = box.text;
    }
    int shown = 0;
    QString last;
};

// Passes everything between the window and the backend through, counting
// the events and the blocks the window decodes.
class CountingPort final : public ph::ForwardingSerialPort {
public:
    using ph::ForwardingSerialPort::ForwardingSerialPort;

    long long sends = 0;
    // Counts receive events, not bytes or blocks; main subtracts it from the polls to get the lost
    // replies.
    long long receives = 0;
    long long otherEvents = 0;
    // A block counts only if it equals kGoodReply byte for byte, so this can stay below receives.
    long long exactReplies = 0;
    long long bytesIn = 0;
    // May be left empty; afterEvent tests it before the call.
    std::function<void()> afterReceive;

protected:
    void onOutput(const Bytes&) override { ++sends; }
    void onInput(const std::optional<Bytes>& block) override {
        if (!block) return;
        bytesIn += static_cast<long long>(block->size());
        if (*block == kGoodReply) ++exactReplies;
    }
    void beforeEvent(int code) override {
        if (code == ph::comEvReceive) ++receives;
        else ++otherEvents;
    }
    void afterEvent(int code) override {
        if (code == ph::comEvReceive && afterReceive) afterReceive();
    }
};

struct Options {
    int seconds = 600;
    int intervalMs = 50;
    QString faults = kDefaultFaults;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "bench_soak: %s\nusage: bench_soak [--seconds N] [--interval-ms N] [--faults \"OPTIONS\"]\n",
                 why);
    std::exit(2);
}

// Every option takes a value, and that is checked before the name is looked at, so an unknown word
// in last place is reported as lacking a value. Usage never returns, so a bad argument ends the
// program with status 2.
Options Parse(const QStringList& args) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size()) Usage("an option needs a value");
        const QString value = args[++i];
        bool ok = false;
        if (a == "--seconds") {
            o.seconds = value.toInt(&ok);
            if (!ok || o.seconds < 1) Usage("--seconds: expected a whole number of seconds, 1 or more");
        } else if (a == "--interval-ms") {
            o.intervalMs = value.toInt(&ok);
            if (!ok || o.intervalMs < 50 || o.intervalMs > 60000) Usage("--interval-ms: expected 50 to 60000");
        } else if (a == "--faults") {
            o.faults = value;
        } else {
            Usage("unknown option");
        }
    }
    return o;
}

void Print(const char* key, long long value) { std::printf("%s %lld\n", key, value); }

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin in the QApplication constructor, so this has to come first. A
    // platform already set in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const Options o = Parse(QCoreApplication::arguments());

    // Declared ahead of the simulator, the port and the window, so the directory is removed only
    // after all of them are gone.
    QTemporaryDir dir;
    if (!dir.isValid()) Usage("cannot make a temporary directory");
    {
        // The inner scope closes the file, which flushes its 8 bytes to disk before the window
        // loads.
        QFile set(dir.filePath("comm.set"));
        if (!set.open(QIODevice::WriteOnly) || set.write("1,9600\r\n") != 8) Usage("cannot write comm.set");
    }

    // The simulator as built beside this program; its log counts the
    // requests that reached it whole.
    const QString log = dir.filePath("requests.log");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList simArgs{"--fixed", "--seed", "1", "--link", dir.filePath("COM1"), "--log", log};
    simArgs += o.faults.split(' ', Qt::SkipEmptyParts);
    sim.start(QDir(QCoreApplication::applicationDirPath()).filePath("ph-sensor-sim"), simArgs);
    // The first line may arrive in pieces, so output is gathered up to a newline. Each wait lasts
    // at most 10 seconds, and a simulator that exits early ends the loop too; the prefix test then
    // catches both.
    QByteArray first;
    while (!first.contains('\n') && sim.waitForReadyRead(10000)) first += sim.readAll();
    if (!first.startsWith("slave: ")) {
        std::fprintf(stderr, "bench_soak: the simulator did not start (%s)\n", first.constData());
        return 1;
    }

    ph::QtSerialPort port(dir.path().toStdString());
    CountingPort counted(port);
    CountingSink sink;
    auto w = std::make_unique<ph::frmMain>(counted, sink, dir.path());
    // A fixed decimal point keeps the comparison with "7.00" below independent of the machine's
    // locale.
    w->setNumberFormat(ph::NumberFormat{"."});
    w->Load();
    if (!port.PortOpen()) {
        std::fprintf(stderr, "bench_soak: COM1 did not open (%s)\n", port.devicePath().c_str());
        return 1;
    }

    long long neutralShown = 0;
    counted.afterReceive = [&] {
        // The good reply carries 0x02BC = 700 hundredths, shown as 7.00. This looks at the box
        // after each receive event, whether or not that event changed it.
        if (w->txtValue(0)->text() == "7.00") ++neutralShown;
    };
    long long ticks = 0;
    QObject::connect(w->Timer2, &QTimer::timeout, [&] { ++ticks; });

    // Taken once the window is loaded and the port is open, so the growth figure leaves start-up
    // out.
    const long rssStart = ResidentKiB();
    long rssPeak = rssStart;
    QTimer sampler;
    // One sample a second can miss a short peak; vm_hwm_kib, the kernel's own high-water mark,
    // covers those and start-up as well.
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, ResidentKiB()); });
    sampler.start(1000);

    QElapsedTimer clock;
    clock.start();
    w->txtTimerSet->setText(QString::number(o.intervalMs));
    w->on_cmdOneM_Click();

    long long polls = 0;
    double polledSeconds = 0;
    QTimer::singleShot(o.seconds * 1000, [&] {
        w->on_cmdStopOnce_Click();
        polledSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
        // The label runs one ahead of the polls, so 201 means 200. It is read after the stop, when
        // the count no longer moves.
        polls = w->lblCounter->text().toLongLong() - 1;
        // Replies still on the line land before the count is taken.
        QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    });
    app.exec();

    // Measured before the request log is read into memory, so that buffer does not count as
    // growth.
    const long rssEnd = ResidentKiB();
    rssPeak = std::max(rssPeak, rssEnd);
    long long logged = 0;
    {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) logged = f.readAll().count('\n');
    }
    // Has to be asked before terminate below, or the figure would say nothing about the run
    // itself.
    const bool simAlive = sim.state() == QProcess::Running;
    w.reset();
    sim.terminate();
    sim.waitForFinished(10000);

    std::printf("faults %s\n", o.faults.toUtf8().constData());
    Print("interval_ms", o.intervalMs);
    std::printf("seconds %.1f\n", polledSeconds);
    Print("ticks", ticks);
    Print("polls", polls);
    Print("frames_sent", counted.sends);
    Print("requests_received", logged);
    Print("replies_decoded", counted.receives);
    Print("replies_exact", counted.exactReplies);
    Print("replies_lost", polls - counted.receives);
    Print("ph_neutral_shown", neutralShown);
    Print("bytes_received", counted.bytesIn);
    Print("other_events", counted.otherEvents);
    Print("message_boxes", sink.shown);
    Print("simulator_alive", simAlive ? 1 : 0);
    Print("rss_start_kib", rssStart);
    Print("rss_end_kib", rssEnd);
    Print("rss_peak_kib", rssPeak);
    // Negative when the process ends smaller than it started.
    Print("rss_growth_kib", rssEnd - rssStart);
    Print("vm_hwm_kib", StatusKiB("VmHWM:"));
    if (sink.shown > 0) std::printf("last_message %s\n", sink.last.toUtf8().constData());
    // The figures do not affect the exit status: lost replies or message boxes still give 0, and
    // only a failed set-up gives 1 or 2.
    return 0;
}
