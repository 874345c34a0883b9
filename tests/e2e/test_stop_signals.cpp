// The tool stopped by a signal while it polls the simulator: it ends as a
// closed window does, with status 0, the port closed and its lock file
// gone, so the next start gets the port at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "sim_process.h"

namespace ph::e2e {
namespace {

TEST(StopSignals, EndTheToolLikeAClosedWindowWhilePolling) {
    struct Case {
        const char* what;
        int signal;
        bool withBox;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM with a message box open", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("ph-stop");
        ASSERT_FALSE(dir.path().empty());
        const std::string com1 = dir.path() + "/COM1";
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--link", com1})) << sim.error();
        std::ofstream(dir.path() + "/comm.set") << "1,9600\r\n";

        {
            std::vector<std::string> args{POLLING_TOOL_CHILD, dir.path()};
            if (c.withBox) args.push_back("--box");
            LineChild tool(args);
            ASSERT_EQ(tool.line(), "open 1");
            ASSERT_EQ(tool.line(), "polling");
            if (c.withBox) {
                ASSERT_EQ(tool.line(), "box");
            }
            const pid_t pid = tool.pid();
            const std::string lock = SerialLockFileOf(com1, pid);
            ASSERT_FALSE(lock.empty()) << "no serial lock file for " << com1 << " while the port is open";
            EXPECT_EQ(tool.stopWith(c.signal), "exit 0");
            EXPECT_TRUE(SerialLockFileOf(com1, pid).empty()) << lock << " left behind";
            ::unlink(lock.c_str());  // a failed run leaves no debris for the next
        }
        {
            LineChild again({POLLING_TOOL_CHILD, dir.path()});
            EXPECT_EQ(again.line(), "open 1") << "the second start did not get the port";
            EXPECT_EQ(again.stopWith(SIGTERM), "exit 0");
        }
        EXPECT_EQ(sim.stop(), 0);
    }
}

// main() itself, wired the same way: a copy of the program in the folder
// (it keeps comm.set and COM1 beside itself) that opens the port at
// start-up and is stopped once it holds it.
TEST(StopSignals, EndTheProgramItselfLikeAClosedWindow) {
    TempDir dir("ph-stop");
    ASSERT_FALSE(dir.path().empty());
    const std::string com1 = dir.path() + "/COM1";
    const std::string program = dir.path() + "/ph-sensor-tool";
    ASSERT_EQ(RunProgram({"/bin/cp", PH_SENSOR_TOOL, program}).status, 0);
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", com1})) << sim.error();
    std::ofstream(dir.path() + "/comm.set") << "1,9600\r\n";

    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        LineChild tool({program});
        // Its own lock, not one a killed program left for the same device:
        // that one would say the port is open before the handlers are in.
        const pid_t pid = tool.pid();
        std::string lock;
        for (int waited = 0; lock.empty() && waited < kPatienceMs; waited += 10) {
            ::usleep(10000);
            lock = SerialLockFileOf(com1, pid);
        }
        ASSERT_FALSE(lock.empty()) << "the program never opened " << com1;
        EXPECT_EQ(tool.stopWith(signal), "exit 0");
        EXPECT_TRUE(SerialLockFileOf(com1, pid).empty()) << lock << " left behind";
        ::unlink(lock.c_str());
    }
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace ph::e2e
