// What a port name leads to: the device behind every link, or a network
// address passed over untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/core/port_lock.h"
#include "link/core/port_target.h"

namespace ph {
namespace {

// A temporary directory that goes away with its scope. The path stays empty when mkdtemp fails, so
// a test has to check it before building names with the / operator.
struct Folder {
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "ph-target-XXXXXX").string();
        // mkdtemp writes the generated name over the six X characters in t itself, so t names a
        // real directory only after success.
        if (::mkdtemp(t.data())) path = t;
    }
    ~Folder() {
        // remove_all deletes symbolic links without following them, so the /dev/null behind some
        // of them is left alone.
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

TEST(PortTarget, LinksLeadToTheDeviceAndAddressesArePassedOver) {
    Folder f;
    ASSERT_FALSE(f.path.empty());
    ASSERT_EQ(::symlink("/dev/null", (f / "by-id").c_str()), 0);
    ASSERT_EQ(::symlink((f / "by-id").c_str(), (f / "COM1").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/./null", (f / "COM2").c_str()), 0);
    // symlink stores its target as plain text and does not ask whether it exists, which is what
    // lets a link carry a URL.
    ASSERT_EQ(::symlink("rtu-over-tcp://10.0.0.5:4001", (f / "COM3").c_str()), 0);
    ASSERT_EQ(::symlink("tcp://plc.example", (f / "COM4").c_str()), 0);
    ASSERT_EQ(::symlink((f / "nothing").c_str(), (f / "COM5").c_str()), 0);

    struct Row {
        std::int16_t port;
        PortTarget::Kind kind;
        std::string path;
        int error;
    };
    const Row rows[] = {
        {1, PortTarget::Kind::Device, "/dev/null", 0},  // a link to a link
        {2, PortTarget::Kind::Device, "/dev/null", 0},  // an unclean path
        {3, PortTarget::Kind::Network, "rtu-over-tcp://10.0.0.5:4001", 0},
        {4, PortTarget::Kind::Network, "tcp://plc.example", 0},
        {5, PortTarget::Kind::Device, f / "COM5", ENOENT},  // dangling: named as given
    };
    for (const Row& r : rows) {
        const PortTarget t = ResolvePortTarget(f.path, r.port);
        EXPECT_EQ(t.kind, r.kind) << r.port;
        EXPECT_EQ(t.path, r.path) << r.port;
        EXPECT_EQ(t.error, r.error) << r.port;
    }
    // No link: the fallback device, and a path given as an address.
    EXPECT_EQ(ResolvePortTarget(f.path, 9).path, "/dev/ttyS8");
    EXPECT_FALSE(ResolveTarget("tcp://host:502").isDevice());
    // Two have no "://" after a name at all, and the others fail on the scheme: empty, starting
    // with a digit, or holding a space.
    for (const char* notAddress : {"/dev/ttyUSB0", "://x", "1tcp://x", "COM1", "a b://x"})
        EXPECT_FALSE(IsNetworkAddress(notAddress)) << notAddress;
}

TEST(PortLock, NamedAfterTheDeviceBelowDev) {
    // A leading /dev/ is dropped and the remaining slashes become underscores, so pts/6 gives
    // pts_6. A path outside /dev keeps its first slash as an underscore too.
    EXPECT_EQ(LockFileName("/dev/pts/6"), "LCK..pts_6");
    EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(LockFileName("/srv/line"), "LCK.._srv_line");
}

}  // namespace
}  // namespace ph
