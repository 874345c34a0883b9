// Both calibration flows with --yes against the simulator, including a
// sensor that acknowledges writes but keeps its old values.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "json_lines.h"

namespace ph::clitest {
namespace {

// Runs the tool against a simulator with chosen register values. start() must come first, because
// run() and get() pass on the port_ it sets.
class Calibrate : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra) {
        std::vector<std::string> args{"--fixed"};
        args.insert(args.end(), extra.begin(), extra.end());
        port_ = StartSim(sim_, dir_, args);
        ASSERT_FALSE(port_.empty()) << sim_.error();
    }
    // Appends the options common to the unattended runs. The record lands in cal.json, where
    // lastRecord() looks for it.
    CliRun run(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port_, "--yes", "--format", "json", "--record", dir_ / "cal.json"});
        return RunCli(args, {}, 3 * e2e::kPatienceMs);
    }
    // Reads a parameter back through a separate run of the tool. If that run prints nothing, at(0)
    // throws and the test fails.
    int get(const char* name) {
        const CliRun r = RunCli({"get", name, "--port", port_, "--format", "json"});
        return JsonLines(r.out).at(0).value("value").toInt();
    }
    // The newest record is the last line; a missing or empty file gives an empty object, whose
    // fields then fail the checks.
    QJsonObject lastRecord() {
        const auto lines = JsonLines(ReadFile(dir_ / "cal.json"));
        return lines.empty() ? QJsonObject{} : lines.back();
    }
    // Declared before sim_ and so destroyed after it: the simulator's link lives in this folder.
    TempDir dir_;
    e2e::SimProcess sim_;
    std::string port_;
};

// The same voltage at both buffers makes the acidic half fall with the
// pH, a reversed sign the electrode's verdict refuses; --force writes the
// coefficients anyway, exactly as the window computes them.
TEST_F(Calibrate, SlopeWritesTheWindowsCoefficients) {
    start({"--set", "2=1528"});
    const CliRun r = run({"calibrate", "slope", "--alkaline-ph", "9.18", "--acidic-ph", "4.01", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = JsonLines(r.out);
    // The parameters in force come first.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Str(out[0], "name"), "coefficient");
    // 7632 and -5479 are the simulator's --fixed values, shown before anything is written.
    EXPECT_EQ(out[0].value("value").toInt(), 7632);
    EXPECT_EQ(out[1].value("value").toInt(), -5479);
    // The same voltage at both buffers: 1528 / 2.18 and -1528 / 2.9899998.
    EXPECT_EQ(get("coefficient"), 7009);
    // The quotients are stored times ten and rounded down: 7009.17 becomes 7009, and -5110.37
    // becomes -5111, not -5110.
    EXPECT_EQ(get("ph0-voltage"), -5111);
    const QJsonObject rec = lastRecord();
    EXPECT_EQ(Str(rec, "step"), "slope");
    EXPECT_EQ(Str(rec, "result"), "written");
    EXPECT_EQ(rec.value("address").toInt(), 1);
    EXPECT_EQ(rec.value("buffers").toArray().at(0).toDouble(), 9.18);
    EXPECT_EQ(rec.value("buffers").toArray().at(1).toDouble(), 4.01);
    EXPECT_EQ(rec.value("voltages").toArray().at(0).toInt(), 1528);
    EXPECT_EQ(rec.value("old").toObject().value("coefficient").toInt(), 7632);
    EXPECT_EQ(rec.value("old").toObject().value("ph0-voltage").toInt(), -5479);
    EXPECT_EQ(rec.value("new").toObject().value("coefficient").toInt(), 7009);
    EXPECT_EQ(rec.value("new").toObject().value("ph0-voltage").toInt(), -5111);
    EXPECT_FALSE(Str(rec, "time").empty());
}

TEST_F(Calibrate, SlopeWithAReadBackThatDiffersRestores) {
    // The simulator acknowledges the write but still holds 7632 where 7009 was sent, so the
    // read-back differs and the tool puts the old values back.
    start({"--set", "2=1528", "--ignore-writes"});
    const CliRun r = run({"calibrate", "slope", "--alkaline-ph", "9.18", "--acidic-ph", "4.01", "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("written back"), std::string::npos) << r.err;
    EXPECT_EQ(Str(lastRecord(), "result"), "restored");
    EXPECT_EQ(get("coefficient"), 7632);
}

TEST_F(Calibrate, SlopeBeyondTheRangeWritesNothing) {
    start({"--set", "2=1528"});
    // 7.0001 lies only 0.0001 above pH 7, so 1528 / 0.0001 times ten is about 152800000, far more
    // than a 16-bit register holds. The refusal exits with 2, unlike the 1 of a failed
    // calibration.
    const CliRun r = run({"calibrate", "slope", "--alkaline-ph", "7.0001", "--acidic-ph", "4.01"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(get("coefficient"), 7632);
}

TEST_F(Calibrate, OffsetReachesTheTolerance) {
    start({"--set", "2=3"});
    const CliRun r = run({"calibrate", "offset", "--offset", "-12"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sign must survive the register: -12 travels as 65524 and has to be read back as -12.
    EXPECT_EQ(get("offset"), -12);
    const QJsonObject rec = lastRecord();
    EXPECT_EQ(Str(rec, "step"), "offset");
    EXPECT_EQ(Str(rec, "result"), "written");
    EXPECT_EQ(rec.value("old").toObject().value("offset").toInt(), 0);
    EXPECT_EQ(rec.value("new").toObject().value("offset").toInt(), -12);
    EXPECT_EQ(rec.value("voltages").toArray().at(0).toInt(), 3);
}

TEST_F(Calibrate, OffsetStillOutsideTheTolerance) {
    // A voltage of 40 counts as outside the tolerance, while the 3 used in the test above is
    // inside it.
    start({"--set", "2=40"});
    const CliRun r = run({"calibrate", "offset", "--offset", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("outside"), std::string::npos) << r.err;
    // Missing the tolerance fails the run, yet the offset just written stays in force; nothing is
    // restored.
    EXPECT_EQ(get("offset"), 1);
}

TEST_F(Calibrate, OffsetWithAReadBackThatDiffersRestores) {
    // With 3 inside the tolerance, it is the read-back that fails the run: 5 is sent and 0 is
    // still held.
    start({"--set", "2=3", "--ignore-writes"});
    const CliRun r = run({"calibrate", "offset", "--offset", "5"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Str(lastRecord(), "result"), "restored");
}

TEST_F(Calibrate, OperatorStopsTheOffsetLoop) {
    start({"--set", "2=40"});
    // Calls RunCli directly because run() would add --yes. The single empty line on stdin is the
    // operator's answer, and the offset stays 0.
    const CliRun r = RunCli({"calibrate", "offset", "--port", port_}, "\n", 3 * e2e::kPatienceMs);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
    EXPECT_EQ(get("offset"), 0);
}

}  // namespace
}  // namespace ph::clitest
