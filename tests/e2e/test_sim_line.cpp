// The simulator as a process on its pseudo-terminal: the link it makes
// and a fault option, seen from the tool's end of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim_process.h"

namespace ph::e2e {
namespace {

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& path) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

std::string FirstLine(const std::string& path) {
    std::string line;
    std::ifstream in(path);
    std::getline(in, line);
    return line;
}

// Reads of one register each, so every reply says which request it answers.
const Bytes kRequests[] = {
    {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5, 0xCA},
    {0x01, 0x03, 0x00, 0x02, 0x00, 0x01, 0x25, 0xCA}, {0x01, 0x03, 0x00, 0x03, 0x00, 0x01, 0x74, 0x0A},
    {0x01, 0x03, 0x00, 0x04, 0x00, 0x01, 0xC5, 0xCB},
};
const Bytes kReplies[] = {
    {0x01, 0x03, 0x02, 0x02, 0xBC, 0xB8, 0x95}, {0x01, 0x03, 0x02, 0xFF, 0x9C, 0xF9, 0xDD},
    {0x01, 0x03, 0x02, 0x00, 0x0A, 0x38, 0x43}, {0x01, 0x03, 0x02, 0x09, 0xC4, 0xBF, 0x87},
    {0x01, 0x03, 0x02, 0x1D, 0xD0, 0xB0, 0x88},
};

TEST(SimulatorLine, DropEveryTwoAnswersEveryOtherRequest) {
    TempDir dir("ph-sim-line");
    ASSERT_FALSE(dir.path().empty());
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--fixed", "--drop-every", "2", "--log", dir.path() + "/log"})) << sim.error();
    RawLine line(sim.slavePath());
    ASSERT_TRUE(line.ok());

    // All five in one go: the replies come back in order, so once the
    // fifth is in, a second or fourth would have been seen before it.
    Bytes requests;
    for (const Bytes& r : kRequests) requests.insert(requests.end(), r.begin(), r.end());
    ASSERT_TRUE(line.write(requests));
    Bytes expected;
    for (int r : {0, 2, 4}) expected.insert(expected.end(), kReplies[r].begin(), kReplies[r].end());
    EXPECT_EQ(line.readAtLeast(expected.size()), expected);
    EXPECT_EQ(ReadLines(dir.path() + "/log").size(), 5u) << "every request reached the sensor";
    EXPECT_EQ(sim.stop(), 0);
}

// Three sensors on one line, one of them quiet for its second request.
// Sent in one go, the replies come back in request order, so a missing
// one shows as the next one in its place.
TEST(SimulatorLine, SeveralAddressesAnswerApartAndCollideOnTheAddressQuery) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--fixed", "--address", "1,2,5", "--set", "5:0=800", "--mute", "2:2:1"})) << sim.error();
    RawLine line(sim.slavePath());
    ASSERT_TRUE(line.ok());
    const Bytes query2 = {0x02, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xF8};
    const Bytes query5 = {0x05, 0x03, 0x00, 0x00, 0x00, 0x03, 0x04, 0x4F};
    const Bytes addressQuery = {0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE};
    Bytes requests;
    for (const Bytes* r : {&query2, &query2, &query5, &query2, &addressQuery})
        requests.insert(requests.end(), r->begin(), r->end());
    ASSERT_TRUE(line.write(requests));

    const Bytes reply2 = {0x02, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x15, 0x81};
    const Bytes reply5 = {0x05, 0x03, 0x06, 0x03, 0x20, 0xFF, 0x9C, 0x00, 0x0A, 0xE2, 0x7C};
    const Bytes collided = {0xFA, 0x25, 0x02, 0x00, 0x00, 0x55, 0x08};
    Bytes expected;
    for (const Bytes* r : {&reply2, &reply5, &reply2, &collided}) expected.insert(expected.end(), r->begin(), r->end());
    EXPECT_EQ(line.readAtLeast(expected.size()), expected);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimulatorLine, RefusesAnAddressListItCannotServe) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--address", "1,1"}, {"--address", "1,,2"}, {"--address", "1,250"}, {"--set", "250:0=1"},
             {"--address", "1,2", "--mute", "3:1:1"}, {"--address", "1,2", "--set", "3:0=1"}, {"--mute", "1:1"}}) {
        SimProcess sim;
        EXPECT_FALSE(sim.start(args)) << args[1];
        EXPECT_NE(sim.error().find("exit 2"), std::string::npos) << sim.error();
    }
    // Up to 249, as the tool allows.
    SimProcess sim;
    EXPECT_TRUE(sim.start({"--address", "1,249", "--set", "249:0=1", "--mute", "249:1:1"})) << sim.error();
}

// What is at DIR/COM1 before the simulator starts.
struct Before {
    const char* what;
    std::string linkTo;    // make a symbolic link to this
    const char* content;   // else a plain file with this (nullptr: nothing)
    bool takenOver;
};

// A pseudo-terminal nobody serves, as a killed simulator leaves one open
// in some other process.
class OtherPty {
public:
    OtherPty() : fd_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0 && ::ptsname(fd_)) path_ = ::ptsname(fd_);
    }
    ~OtherPty() {
        if (fd_ >= 0) ::close(fd_);
    }
    OtherPty(const OtherPty&) = delete;
    OtherPty& operator=(const OtherPty&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

TEST(SimulatorLine, LinkIsMadeAndRemovedAndNeverReplacesAnOperatorsPort) {
    const OtherPty pty;
    ASSERT_FALSE(pty.path().empty());
    TempDir outside("ph-sim-line");
    const std::string plain = outside.path() + "/port.conf";
    std::ofstream(plain) << "keep\n";
    std::vector<Before> cases = {
        {"nothing", "", nullptr, true},
        {"link left by a killed simulator", "/dev/pts/no-such-pty", nullptr, true},
        {"link to a pseudo-terminal", pty.path(), nullptr, true},
        {"link to a real port", "/dev/null", nullptr, false},
        // The text of a link proves nothing: these lead out of devpts.
        {"link spelled through /dev/pts/.. to a device", "/dev/pts/../null", nullptr, false},
        {"link spelled through /dev/pts/.. to a plain file", "/dev/pts/../.." + plain, nullptr, false},
        {"plain file", "", "keep", false},
    };
    struct stat serial {};
    if (::stat("/dev/ttyS0", &serial) == 0 && S_ISCHR(serial.st_mode))
        cases.push_back({"link spelled through /dev/pts/.. to a serial port", "/dev/pts/../ttyS0", nullptr, false});
    for (const Before& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("ph-sim-line");
        ASSERT_FALSE(dir.path().empty());
        const std::string com1 = dir.path() + "/COM1";
        if (!c.linkTo.empty()) {
            ASSERT_EQ(::symlink(c.linkTo.c_str(), com1.c_str()), 0);
        } else if (c.content) {
            std::ofstream(com1) << c.content << '\n';
        }

        SimProcess sim;
        if (!c.takenOver) {
            EXPECT_FALSE(sim.start({"--fixed", "--link", com1}));
            EXPECT_NE(sim.error().find("exit 2"), std::string::npos) << sim.error();
            const std::string now = !c.linkTo.empty() ? LinkTarget(com1) : FirstLine(com1);
            EXPECT_EQ(now, !c.linkTo.empty() ? c.linkTo : c.content) << "left as it was";
            continue;
        }
        ASSERT_TRUE(sim.start({"--fixed", "--link", com1})) << sim.error();
        EXPECT_EQ(LinkTarget(com1), sim.slavePath());
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_FALSE(IsLink(com1)) << "a stale link would hide a real sensor on COM1";
    }
    EXPECT_EQ(FirstLine(plain), "keep");
}

}  // namespace
}  // namespace ph::e2e
