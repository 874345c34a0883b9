// The ten-second message limit: what it holds back comes later as one
// summary, never lost.
#include <gtest/gtest.h>

#include "process/quiet_reporter.h"

namespace ph::cli {
namespace {

using std::chrono::seconds;

TEST(QuietReporter, HoldsBackWithinTenSecondsAndSumsUpAfterwards) {
    std::vector<std::string> said;
    const auto t0 = QuietReporter::Clock::time_point{} + std::chrono::hours(1);
    {
        QuietReporter r([&](const std::string& s) { said.push_back(s); });
        struct Step {
            int at;           // seconds after t0
            const char* say;  // nullptr: only look whether a summary is due
            const char* cause;
            std::vector<std::string> out;  // what was said by then
        };
        const Step steps[] = {
            {0, "cannot connect: refused", "refused", {"cannot connect: refused"}},
            {1, "cannot connect: refused", "refused", {}},
            {3, "cannot connect: timed out", "timed out", {}},
            {9, nullptr, nullptr, {}},
            {10, nullptr, nullptr, {"2 more reconnect attempts failed: timed out"}},
            {11, "cannot connect: refused", "refused", {}},
            {15, nullptr, nullptr, {}},
            // The next line after the quiet time brings the summary first.
            {21, "cannot connect: reset", "reset", {"1 more reconnect attempts failed: refused", "cannot connect: reset"}},
            {22, "cannot connect: reset", "reset", {}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.at);
            said.clear();
            const auto now = t0 + seconds(s.at);
            if (s.say) r.say(s.say, "reconnect attempts failed", s.cause, now);
            else r.flushIfDue(now);
            EXPECT_EQ(said, s.out);
        }
        said.clear();
    }
    EXPECT_EQ(said, std::vector<std::string>{"1 more reconnect attempts failed: reset"}) << "said at the end";

    // Without a kind, the latest line held is the summary.
    said.clear();
    QuietReporter plain([&](const std::string& s) { said.push_back(s); });
    plain.say("port lost", {}, {}, t0);
    plain.say("port missing", {}, {}, t0 + seconds(1));
    plain.flush();
    EXPECT_EQ(said, (std::vector<std::string>{"port lost", "1 more message(s) like it held back, the latest: port missing"}));
}

}  // namespace
}  // namespace ph::cli
