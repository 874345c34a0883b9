// A bad line between the tool and the sensor: noise, spoilt checks, lost,
// split, overlong and late replies, and a port that vanishes while the
// loop polls. The window, the real Qt serial backend and the simulator on
// a pseudo-terminal, with the simulator's fault options doing the damage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#if defined(__SANITIZE_ADDRESS__)
#define PH_LIVE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PH_LIVE_HEAP 1
#endif
#endif
#ifdef PH_LIVE_HEAP
// Part of the sanitizer runtime's public interface; declared here because
// not every toolchain installs its header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "link/port/forwarding_serial_port.h"
#include "link/port/qt_serial_port.h"
#include "sim_process.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::e2e {
namespace {

using test::WaitFor;

// Reaching a poll count only proves the loop ran; the bound is there so a
// wedged loop fails instead of hanging, and is wide enough for a loaded
// machine under sanitizers.
constexpr int kLoopPatienceMs = 60000;
constexpr long kGrowthBoundKiB = 20 * 1024;

const char* const kDataQuery = "01 03 00 00 00 03 05 CB";
const Bytes kGoodReply{0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};

// The memory the process holds. AddressSanitizer keeps freed blocks in
// quarantine, so there the resident size grows with every allocation made
// and freed (an overlong reply makes many); its count of live heap bytes
// is what a leak or an unbounded buffer would raise.
long HeldKiB() {
#ifdef PH_LIVE_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// Sits between the window and the Qt backend and counts what crosses it:
// the event codes the window is told of, the blocks it is handed, the
// frames it sends. Everything is passed on unchanged. Only counts are kept,
// so the tap itself cannot make the memory check fail.
class LineTap final : public ForwardingSerialPort {
public:
    using ForwardingSerialPort::ForwardingSerialPort;

    int sends = 0;
    int receives = 0;
    int devicesLost = 0;
    int otherEvents = 0;
    int blocks = 0;
    int exactReplies = 0;
    std::size_t bytesIn = 0;
    QElapsedTimer sinceEvent;

protected:
    void onOutput(const std::vector<std::uint8_t>&) override { ++sends; }
    void onInput(const std::optional<std::vector<std::uint8_t>>& block) override {
        if (!block) return;
        ++blocks;
        if (*block == kGoodReply) ++exactReplies;
        bytesIn += block->size();
    }
    void beforeEvent(int code) override {
        if (code == comEvReceive) ++receives;
        else if (code == comEventDeviceLost) ++devicesLost;
        else ++otherEvents;
        sinceEvent.start();
    }
};

class LineFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile set(dir.filePath("comm.set"));
        ASSERT_TRUE(set.open(QIODevice::WriteOnly));
        set.write("1,9600\r\n");
        set.close();
    }
    void TearDown() override {
        w.reset();
        tap.reset();
        port.reset();
    }

    std::vector<std::string> simArgs(const std::string& log, const std::vector<std::string>& faults) const {
        std::vector<std::string> args{"--fixed", "--seed", "1", "--link", com1(), "--log", log};
        args.insert(args.end(), faults.begin(), faults.end());
        return args;
    }

    void openTool() {
        port = std::make_unique<QtSerialPort>(dir.path().toStdString());
        tap = std::make_unique<LineTap>(*port);
        w = std::make_unique<frmMain>(*tap, sink, dir.path());
        w->setNumberFormat(NumberFormat{"."});
        w->Load();
        ASSERT_TRUE(port->PortOpen()) << "COM1 did not open: " << port->devicePath();
        // txtValue(0) keeps its last text; only what is written to it while
        // the loop runs tells whether a reply was decoded.
        QObject::connect(w->txtValue(0), &QLineEdit::textChanged, [this](const QString& text) {
            if (text == "7.00") sawNeutralPh = true;
        });
    }

    void startPolling() {
        w->txtTimerSet->setText("50");
        w->on_cmdOneM_Click();
        ASSERT_TRUE(w->Timer2->isActive());
    }

    // Both counters start at 1 when the loop starts.
    int polls() const { return w->lblCounter->text().toInt() - 1; }
    int events() const { return w->lblErrCounter->text().toInt() - 1; }

    bool pollsReach(int n) {
        return WaitFor([&] { return polls() >= n; }, kLoopPatienceMs);
    }

    // After a stop: every request sent has reached the simulator, and the
    // line has gone quiet long enough for replies still in flight (the
    // late ones included) to land.
    void drain(const std::string& log, int sent) {
        EXPECT_TRUE(WaitFor([&] { return static_cast<int>(ReadLines(log).size()) >= sent; }, kPatienceMs));
        WaitFor([&] { return !tap->sinceEvent.isValid() || tap->sinceEvent.elapsed() > 500; }, kPatienceMs);
    }

    std::string com1() const { return dir.filePath("COM1").toStdString(); }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    SimProcess sim;
    test::RecordingMessageSink sink;
    std::unique_ptr<QtSerialPort> port;
    std::unique_ptr<LineTap> tap;
    std::unique_ptr<frmMain> w;
    bool sawNeutralPh = false;
};

struct LineFault {
    const char* name;
    std::vector<std::string> options;
    // The sensor leaves some requests unanswered, so fewer serial events
    // than polls.
    bool repliesMissing;
};

const LineFault kLineFaults[] = {
    {"GarbageBeforeEveryThirdReply", {"--garbage-every", "3"}, false},
    {"EverySecondCheckSpoilt", {"--corrupt-crc-every", "2"}, false},
    {"EverySecondReplyMissing", {"--drop-every", "2"}, true},
    {"RepliesSplitAcrossReads", {"--split"}, false},
    {"RepliesFourThousandBytesTooLong", {"--long-reply", "4000"}, false},
    {"RepliesLaterThanThePollInterval", {"--delay-ms", "120"}, false},
};

void PrintTo(const LineFault& fault, std::ostream* os) { *os << fault.name; }

class FaultyLine : public LineFaultTest, public ::testing::WithParamInterface<LineFault> {};

TEST_P(FaultyLine, PollingRidesItOutAndDecodesTheGoodReplies) {
    const LineFault& fault = GetParam();
    const std::string log = path("log");
    ASSERT_TRUE(sim.start(simArgs(log, fault.options))) << sim.error();
    openTool();
    startPolling();

    // The first polls build the window's text layouts and the port's
    // buffers; growth after that is what a fault could cause.
    ASSERT_TRUE(pollsReach(5)) << "lblCounter stuck at " << w->lblCounter->text().toStdString();
    const long heldBefore = HeldKiB();
    ASSERT_TRUE(pollsReach(30)) << "lblCounter stuck at " << w->lblCounter->text().toStdString();
    EXPECT_TRUE(w->Timer2->isActive()) << "the loop stopped by itself";
    w->on_cmdStopOnce_Click();
    EXPECT_FALSE(w->Timer2->isActive());

    const int sent = polls();
    drain(log, sent);
    const long heldAfter = HeldKiB();

    EXPECT_EQ(polls(), sent) << "polls went on after the stop";
    const std::vector<std::string> requests = ReadLines(log);
    EXPECT_EQ(static_cast<int>(requests.size()), sent) << "a reply on the line spoilt a request";
    for (const std::string& line : requests) ASSERT_EQ(line, kDataQuery);
    EXPECT_EQ(tap->sends, sent);
    EXPECT_TRUE(sawNeutralPh) << "no reply decoded to pH 7.00; txtState '"
                              << w->txtState->toPlainText().left(200).toStdString() << "'";
    EXPECT_TRUE(sink.shown.empty()) << "a line fault is no operator error, yet: " << sink.lastText().toStdString();
    EXPECT_EQ(tap->devicesLost + tap->otherEvents, 0) << "only receive events on a line that stays up";
    EXPECT_EQ(tap->receives, events());
    EXPECT_LT(heldAfter - heldBefore, kGrowthBoundKiB);
    if (fault.repliesMissing) {
        EXPECT_LT(w->lblErrCounter->text().toInt(), w->lblCounter->text().toInt());
    }

    std::printf("[%s] polls %d, receive events %d, blocks %d, exact replies %d, bytes in %zu, held %+ld KiB\n",
                fault.name, sent, tap->receives, tap->blocks, tap->exactReplies, tap->bytesIn, heldAfter - heldBefore);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultyLine, ::testing::ValuesIn(kLineFaults),
                         [](const ::testing::TestParamInfo<LineFault>& info) { return info.param.name; });

TEST_F(LineFaultTest, PortThatVanishesWhilePollingIsReportedOnceAndReopenedByAPortSwitch) {
    const std::string firstLog = path("log1");
    ASSERT_TRUE(sim.start(simArgs(firstLog, {"--close-after", "10"}))) << sim.error();
    openTool();
    int ticks = 0;
    QObject::connect(w->Timer2, &QTimer::timeout, [&] { ++ticks; });
    startPolling();

    ASSERT_TRUE(WaitFor([&] { return !port->PortOpen(); }, kLoopPatienceMs)) << "the hang-up was never noticed";
    EXPECT_EQ(tap->devicesLost, 1);
    ASSERT_TRUE(WaitFor([&] { return !sink.shown.empty(); }, kLoopPatienceMs)) << "no tick found the closed port";
    EXPECT_EQ(sink.lastText().toStdString(), "打开串口出错，请确定串口是否已被占用");
    EXPECT_FALSE(w->portReady());
    EXPECT_EQ(sim.wait(), 0);

    // Later ticks come and go without a word and without a frame.
    const int sendsAtBox = tap->sends;
    const std::string counterAtBox = w->lblCounter->text().toStdString();
    const std::string stateAtBox = w->txtState->toPlainText().toStdString();
    const int ticksAtBox = ticks;
    ASSERT_TRUE(WaitFor([&] { return ticks >= ticksAtBox + 10; }, kLoopPatienceMs));
    EXPECT_TRUE(w->Timer2->isActive());
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(tap->sends, sendsAtBox);
    EXPECT_EQ(w->lblCounter->text().toStdString(), counterAtBox);
    EXPECT_EQ(w->txtState->toPlainText().toStdString(), stateAtBox);
    EXPECT_EQ(tap->devicesLost, 1) << "a closed port raised more device-lost events";

    // The sensor is back under the same name; switching to it is all the
    // operator does, the running loop takes it from there.
    const std::string secondLog = path("log2");
    SimProcess again;
    ASSERT_TRUE(again.start(simArgs(secondLog, {}))) << again.error();
    w->txtValue(0)->clear();
    sawNeutralPh = false;
    w->Combo1->setCurrentIndex(0);
    w->on_Combo1_Click();
    ASSERT_TRUE(port->PortOpen());
    EXPECT_TRUE(w->portReady());
    const int pollsAtReopen = polls();
    ASSERT_TRUE(pollsReach(pollsAtReopen + 10));
    EXPECT_TRUE(WaitFor([&] { return sawNeutralPh; }, kPatienceMs)) << "txtValue(0) '"
                                                                    << w->txtValue(0)->text().toStdString() << "'";
    w->on_cmdStopOnce_Click();

    const int resumed = polls() - pollsAtReopen;
    drain(secondLog, resumed);
    EXPECT_EQ(static_cast<int>(ReadLines(secondLog).size()), resumed);
    EXPECT_EQ(tap->sends, sendsAtBox + resumed);
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(tap->devicesLost, 1);
    std::printf("[PortVanishes] events other than receive and device lost: %d\n", tap->otherEvents);
}

}  // namespace
}  // namespace ph::e2e
