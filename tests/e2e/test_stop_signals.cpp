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
            const std::string lock = SerialLockFile(com1);
            ASSERT_FALSE(lock.empty()) << "no serial lock file for " << com1 << " while the port is open";
            EXPECT_EQ(tool.stopWith(c.signal), "exit 0");
            EXPECT_TRUE(SerialLockFile(com1).empty()) << lock << " left behind";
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

}  // namespace
}  // namespace ph::e2e
