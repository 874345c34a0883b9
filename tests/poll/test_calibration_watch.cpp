// The poll's watch on the calibration file, on a real folder: an append,
// a file replaced by a rename (as an editor or a copy tool saves it) and a
// removal are each seen without a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "cli_run.h"
#include "poll/calibration_watch.h"

namespace ph::cli {
namespace {

using namespace std::chrono_literals;

std::string Line(const char* time, int address) {
    return std::string("{\"version\": 1, \"time\": \"") + time + "\", \"address\": " + std::to_string(address) +
           ", \"step\": \"offset\", \"buffers\": [6.86], \"voltages\": [0], \"old\": {}, \"new\": {}, "
           "\"verdict\": \"good\", \"result\": \"written\"}\n";
}

// Waits (well under the watch's timed look of 5 s) for the standing.
bool Becomes(const CalibrationWatch& w, int address, const std::string& time) {
    for (int i = 0; i < 200; ++i) {
        if (w.standing(address).time == time) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(CalibrationWatch, SeesAppendsRenamesAndRemovals) {
    clitest::TempDir dir;
    const std::string path = dir / "calibrations.jsonl";
    CalibrationWatch w(path, 30);
    EXPECT_EQ(w.standing(1).state, "unknown");

    std::ofstream(path, std::ios::app) << Line("2026-03-01T08:00:00+00:00", 1);
    ASSERT_TRUE(Becomes(w, 1, "2026-03-01T08:00:00+00:00"));
    EXPECT_EQ(w.standing(1).verdict, "good");
    EXPECT_EQ(w.standing(2).state, "unknown");

    std::ofstream(path, std::ios::app) << Line("2026-03-02T08:00:00+00:00", 2);
    ASSERT_TRUE(Becomes(w, 2, "2026-03-02T08:00:00+00:00"));

    const std::string fresh = dir / "calibrations.jsonl.new";
    std::ofstream(fresh) << Line("2026-03-01T08:00:00+00:00", 1) << Line("2026-04-01T08:00:00+00:00", 1);
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    ASSERT_TRUE(Becomes(w, 1, "2026-04-01T08:00:00+00:00"));
    EXPECT_EQ(w.standing(2).state, "unknown");  // the new file has none of address 2

    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_TRUE(Becomes(w, 1, ""));
    EXPECT_EQ(w.standing(1).state, "unknown");
}

}  // namespace
}  // namespace ph::cli
