/*
 * Checks the serial port class against a pseudo-terminal: the test plays the device on the master
 * end while the port opens the other end through a COM3 link in a temporary folder. Settings are
 * compared with what the terminal reports, data with the bytes that cross the pty. Events arrive
 * through the callback set in SetUp, which appends each CommEvent code to a list. They need a
 * running event loop, so tests wait with WaitFor before they look at that list.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "link/core/device_path.h"
#include "link/port/qt_serial_port.h"
#include "support/pty_pair.h"

namespace ph::test {
namespace {

class QtSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.linkAs(dir.path().toStdString(), 3));
        port.setOnComm([this] { events.push_back(port.CommEvent()); });
    }

    QTemporaryDir dir;
    PtyPair pty;
    // Has to stay below dir, since members are initialised in declaration order and this one reads
    // dir's path.
    QtSerialPort port{dir.path().toStdString()};
    std::vector<int> events;
};

TEST_F(QtSerialPortTest, DevicePaths) {
    // A COMn link in the folder wins; without one the number maps to /dev/ttyS(n-1), so 4 gives
    // ttyS3.
    EXPECT_EQ(ResolveDevicePath(dir.path().toStdString(), 3), dir.path().toStdString() + "/COM3");
    EXPECT_EQ(ResolveDevicePath(dir.path().toStdString(), 4), "/dev/ttyS3");
    EXPECT_EQ(ResolveDevicePath(dir.path().toStdString(), 16), "/dev/ttyS15");
}

TEST_F(QtSerialPortTest, ConfiguredWhileClosedThenOpenedWithThoseSettings) {
    // Everything but Output and Input is accepted on a closed port.
    EXPECT_TRUE(port.setCommPort(3));
    EXPECT_TRUE(port.setInputMode(1));
    EXPECT_TRUE(port.setInputLen(0));
    EXPECT_TRUE(port.setInBufferCount(0));
    EXPECT_TRUE(port.setOutBufferCount(0));
    EXPECT_TRUE(port.setSThreshold(0));
    EXPECT_TRUE(port.setRThreshold(1));
    EXPECT_TRUE(port.setSettings("9600,N,8,1"));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(port.setOutput({1, 2}));
    EXPECT_FALSE(port.Input());

    ASSERT_TRUE(port.setPortOpen(true));
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(port.CommPort(), 3);
    EXPECT_FALSE(port.setCommPort(4)) << "only while closed";
    // Read from the terminal, not from the port object, so this shows that the settings given
    // before opening reached the device.
    const LineSettings line = pty.lineSettings();
    EXPECT_EQ(line.speed, 9600u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
}

TEST_F(QtSerialPortTest, SettingsAppliedWhileOpenIncludingACustomRate) {
    port.setCommPort(3);
    ASSERT_TRUE(port.setPortOpen(true));
    // 14400 is the custom rate: termios on Linux has no B constant for it, unlike the other two.
    for (int rate : {4800, 19200, 14400}) {
        EXPECT_TRUE(port.setSettings(std::to_string(rate) + ",N,8,1")) << rate;
        EXPECT_EQ(pty.lineSettings().speed, static_cast<unsigned long>(rate)) << rate;
    }
    // Refused texts keep what the port had.
    for (const char* bad : {"", "9600", "abc,N,8,1", "0,N,8,1", "-5,N,8,1", "9600,Q,8,1", "9600,N,9,1"})
        EXPECT_FALSE(port.setSettings(bad)) << bad;
    // 14400 is the last rate the loop above set, so none of the refused texts touched the line.
    EXPECT_EQ(pty.lineSettings().speed, 14400u);
}

TEST_F(QtSerialPortTest, BytesBothWaysAndTheReceiveThreshold) {
    port.setCommPort(3);
    ASSERT_TRUE(port.setPortOpen(true));
    port.setInputMode(1);
    port.setInputLen(0);
    port.setRThreshold(5);

    ASSERT_TRUE(port.setOutput({0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB}));
    std::vector<unsigned char> seen;
    // The eight bytes may arrive in several pieces, so they are gathered until all are there.
    ASSERT_TRUE(WaitFor([&] {
        auto more = pty.readAvailable();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= 8;
    }));
    EXPECT_EQ(seen, (std::vector<unsigned char>{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB}));

    // Four bytes wait below the threshold: no event yet.
    pty.write({0x01, 0x03, 0x06, 0x02});
    // The condition never holds, so this is a plain wait of 150 ms that gives an unwanted event
    // time to show up.
    WaitFor([] { return false; }, 150);
    EXPECT_TRUE(events.empty());
    // Two more bytes make six, past the threshold of five. The event only announces them: Input
    // then hands over the whole block, the four earlier bytes included.
    pty.write({0xBC, 0xFF});
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), comEvReceive);
    const auto block = port.Input();
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (std::vector<std::uint8_t>{0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF}));

    // Threshold 0: bytes wait without events, and emptying drops them.
    events.clear();
    port.setRThreshold(0);
    pty.write({0xAA, 0xBB});
    WaitFor([] { return false; }, 150);
    EXPECT_TRUE(events.empty());
    port.setInBufferCount(0);

    // A device that floods the line while nobody reads fills the port up
    // to its read-buffer limit, no further, and the loop keeps turning.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    const std::vector<unsigned char> chunk(4096, 0x5A);
    // 400 chunks of 4096 bytes offer about 1.6 million bytes, and processEvents after each one
    // lets the port read and the ticker fire.
    for (int i = 0; i < 400; ++i) {
        pty.write(chunk);
        QCoreApplication::processEvents();
    }
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(events.empty());
    const auto flood = port.Input();
    ASSERT_TRUE(flood);
    EXPECT_LE(static_cast<qint64>(flood->size()), QtSerialPort::kReadBufferLimit);
    // The lower bound keeps the check above from passing merely because little or nothing arrived.
    EXPECT_GE(static_cast<qint64>(flood->size()), QtSerialPort::kReadBufferLimit / 2) << "the flood never came";
    EXPECT_GT(ticks, 0);
    // Both directions are emptied here, since a leftover byte of the flood would appear in the
    // exact comparison with 0x42 below.
    port.setInBufferCount(0);
    pty.readAvailable();

    port.setRThreshold(1);
    pty.write({0x42});
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_EQ(*port.Input(), (std::vector<std::uint8_t>{0x42}));
}

TEST_F(QtSerialPortTest, ALostDeviceRaisesAnEventAndClosesThePort) {
    port.setCommPort(3);
    // Lost, back under the same name, lost again: each loss is told and
    // closes the port, the second as surely as the first.
    std::unique_ptr<PtyPair> replugged;
    // The first round unplugs the fixture's pty, the later ones the pair made at the end of the
    // round before. The event list is never cleared, so after round n it must hold exactly n
    // losses.
    for (int loss = 1; loss <= 3; ++loss) {
        ASSERT_TRUE(port.setPortOpen(true)) << loss;
        port.setRThreshold(1);
        if (replugged) replugged->closeMaster();
        else pty.closeMaster();
        ASSERT_TRUE(WaitFor([&] { return static_cast<int>(events.size()) >= loss; })) << "loss " << loss;
        // The first event has already come; this extra time would let a repeated one for the same
        // loss arrive.
        WaitFor([] { return false; }, 100);
        // One event per loss, not one per failing read.
        EXPECT_EQ(events, std::vector<int>(static_cast<std::size_t>(loss), comEventDeviceLost)) << loss;
        EXPECT_FALSE(port.PortOpen()) << loss;
        EXPECT_FALSE(port.setOutput({1})) << loss;
        replugged = std::make_unique<PtyPair>();
        ASSERT_TRUE(replugged->linkAs(dir.path().toStdString(), 3));
    }
}

TEST_F(QtSerialPortTest, AClosedPortIsReleasedAtOnce) {
    port.setCommPort(3);
    ASSERT_TRUE(port.setPortOpen(true));
    QtSerialPort other(dir.path().toStdString());
    other.setCommPort(3);
    EXPECT_FALSE(other.setPortOpen(true)) << "held by the first";
    // No event loop turn comes between this close and the other port's open, so the release has to
    // be complete when the call returns.
    ASSERT_TRUE(port.setPortOpen(false));
    EXPECT_TRUE(other.setPortOpen(true));
    other.setPortOpen(false);

    // A missing device fails cleanly and leaves the port closed.
    QtSerialPort missing(dir.path().toStdString());
    // The folder has no COM9 link, so the name falls back to /dev/ttyS8.
    missing.setCommPort(9);
    EXPECT_FALSE(missing.setPortOpen(true));
    EXPECT_FALSE(missing.PortOpen());
    EXPECT_FALSE(missing.setCommPort(0));
    EXPECT_FALSE(missing.setCommPort(-2));
}

}  // namespace
}  // namespace ph::test
