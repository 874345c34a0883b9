// The watch that lets a poll reopen a device the moment it is back, on
// real folders: a link that appears, and a by-id style folder that went
// away with the device and comes back with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cli_run.h"
#include "link/core/device_watch.h"

namespace ph::clitest {
namespace {

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Drains and tells whether anything concerned the device.
bool Told(link::DeviceWatch& w, int ms = 500) { return Readable(w.fd(), ms) && w.takeEvents(); }

TEST(DeviceWatch, ALinkThatAppears) {
    TempDir dir;
    link::DeviceWatch w;
    ASSERT_TRUE(w.watch(dir / "COM3")) << w.error();
    std::ofstream(dir / "other.log") << "x";  // nothing to do with the device
    EXPECT_FALSE(Told(w, 100));
    ASSERT_EQ(::symlink("/dev/null", (dir / "COM3").c_str()), 0);
    EXPECT_TRUE(Told(w));
}

TEST(DeviceWatch, AFolderThatWentAwayWithTheDevice) {
    TempDir dir;
    const std::string byId = dir / "serial/by-id";
    const std::string dev = dir / "dev";
    ASSERT_EQ(::mkdir(dev.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "serial").c_str(), 0755), 0);
    // Unplugged: the by-id folder is gone and with it the link.
    link::DeviceWatch w;
    ASSERT_TRUE(w.watch(byId + "/usb-adapter-port0")) << w.error();
    ASSERT_EQ(::mkdir(byId.c_str(), 0755), 0);
    EXPECT_TRUE(Told(w));  // the folder came: now watched itself
    std::ofstream(dev + "/ttyUSB0") << "";
    ASSERT_EQ(::symlink("../../dev/ttyUSB0", (byId + "/usb-adapter-port0").c_str()), 0);
    EXPECT_TRUE(Told(w));
    // A mode change on the device (udev sets its group after it appears)
    // is worth another try.
    ASSERT_EQ(::chmod((dev + "/ttyUSB0").c_str(), 0660), 0);
    EXPECT_TRUE(Told(w));
}

}  // namespace
}  // namespace ph::clitest
