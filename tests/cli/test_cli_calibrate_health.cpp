// The calibration as an instrument, end to end on the simulator's
// electrode model: buffers at their temperature, the electrode's health
// and verdict, nothing written when refused, the record, its listing and
// report, and the restore that undoes a calibration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QJsonArray>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "json_lines.h"
#include "protocol/calibration.h"

namespace ph::clitest {
namespace {

// Shared state for one simulator and at most one CLI child at a time. The usual order is start(),
// then dialog() or RunCli(withPort(...)), then get() and records() to compare what the sensor
// holds with what was recorded.
class CalibrateHealth : public ::testing::Test {
protected:
    // A finished dialog() has set both members back to -1, so this acts just on a child and a pipe
    // that were left open, and closes no descriptor twice.
    void TearDown() override {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) StopCli(pid_, port_);
    }

    // A simulator whose probe sits in the buffer the electrode file names.
    void start(std::vector<std::string> electrode) {
        // The electrode file has to exist before StartSim, since the simulator is given its path
        // on the command line.
        moveProbe("solution 7");
        // The log is what lets a test prove which requests were sent, so its path must stay the
        // one that the refusal test reads.
        std::vector<std::string> args{"--fixed", "--electrode-file", dir_ / "electrode", "--log", dir_ / "sim.log",
                                      "--settle-s", "0.2"};
        // The test's own electrode options come after the common ones.
        args.insert(args.end(), electrode.begin(), electrode.end());
        port_ = StartSim(sim_, dir_, args);
        ASSERT_FALSE(port_.empty()) << sim_.error();
    }

    // Written whole and renamed into place, as the model rereads it on a
    // new file.
    void moveProbe(const std::string& settings) {
        // The new text goes to a second name in the same folder, so the rename replaces the file
        // in one step and a reader finds either the old settings or the new ones, never half a
        // line.
        const std::string tmp = dir_ / "electrode.new";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the rename. A named stream would still hold its text in the buffer at that point.
        std::ofstream(tmp) << settings << "\n";
        std::filesystem::rename(tmp, dir_ / "electrode");
    }

    // Takes the arguments by value, so a caller can pass the same list twice. Every run of a test
    // names the same cal.json, which is how a restore finds the record of an earlier run.
    std::vector<std::string> withPort(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port_, "--format", "json", "--record", dir_ / "cal.json"});
        return args;
    }

    // A calibration with its prompts answered: for each prompt naming a
    // buffer, the probe is moved into the solution given for it first.
    CliRun dialog(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& buffers) {
        // Output goes to files rather than pipes, so the prompts can be read again and again while
        // the CLI is still running.
        const std::string out = dir_ / "cli.out";
        const std::string err = dir_ / "cli.err";
        pid_ = StartCliWithInput(withPort(std::move(args)), input_, out, err);
        // Position in stderr just after the last prompt answered. Searching from here keeps an old
        // prompt from being taken for a new one, and it makes the order of the buffers part of
        // what is tested.
        std::size_t seen = 0;
        for (const auto& [prompt, solution] : buffers) {
            // The deadline is renewed for each prompt, as the CLI has to measure one buffer before
            // it asks for the next.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * e2e::kPatienceMs);
            std::size_t at = std::string::npos;
            while (std::chrono::steady_clock::now() < until) {
                at = ReadFile(err).find(prompt, seen);
                if (at != std::string::npos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A prompt that does not come ends the answering but not the function: the CLI is
            // still waited for below, and its output is returned for the failure message.
            if (at == std::string::npos) {
                ADD_FAILURE() << "no prompt '" << prompt << "':\n" << ReadFile(err);
                break;
            }
            seen = at + prompt.size();
            // The probe has to be in the new solution before the newline goes out. The other way
            // round, the CLI could start measuring in the previous buffer.
            moveProbe("solution " + solution);
            [[maybe_unused]] const ssize_t n = ::write(input_, "\n", 1);
        }
        CliRun r;
        // The input stays open until the CLI has ended, so it sees no end of input while it is
        // still measuring. The two files are read after this, when nothing more is added to them.
        r.status = WaitCli(pid_, 6 * e2e::kPatienceMs);
        pid_ = -1;
        ::close(input_);
        input_ = -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    // Asks the sensor through a separate CLI run, so the value is what the simulator holds and not
    // what the calibration claimed. If that run prints nothing, at(0) throws and the test fails
    // there.
    int get(const char* name) {
        const CliRun r = RunCli({"get", name, "--port", port_, "--format", "json"});
        return JsonLines(r.out).at(0).value("value").toInt();
    }

    // Returns the first object that carries a verdict, or an empty object. From an empty one the
    // numbers read as 0, so a missing verdict shows up as a failed expectation.
    static QJsonObject verdictOf(const CliRun& r) {
        for (const QJsonObject& o : JsonLines(r.out))
            if (o.contains("verdict")) return o;
        return {};
    }

    // Reads the file afresh on every call, oldest record first, so back() is the run just made. A
    // run must have written a record before back() is used.
    std::vector<QJsonObject> records() { return JsonLines(ReadFile(dir_ / "cal.json")); }

    // Declared before sim_ and therefore destroyed after it: the folder with the electrode file
    // and the log outlives the simulator that uses them.
    TempDir dir_;
    e2e::SimProcess sim_;
    std::string port_;
    // Above 0 while a dialog is running, otherwise -1.
    pid_t pid_ = -1;
    int input_ = -1;
};

// Pairs of a prompt's beginning and the solution to dip into, in the order the CLI asks: neutral,
// alkaline, acidic. dialog() searches forward, so another order would time out. The texts stop
// after the temperature and leave the rest of the prompt free.
const std::vector<std::pair<std::string, std::string>> kNistAt25 = {
    {"pH 6.86 buffer (6.864 at 25", "6.864"}, {"pH 9.18 buffer (9.182 at 25", "9.182"},
    {"pH 4.01 buffer (4.003 at 25", "4.003"}};

// At 92 % the alkaline half spans (9.182 - 6.864) x 59.16 x 0.92, about 126 mV or 1262 counts at
// 0.1 mV. One percent of slope is about 14 counts, so the tolerance of 1 leaves room for rounding
// but not for a wrong buffer value.
TEST_F(CalibrateHealth, AnElectrodeAt92PercentAnd20MvIsToBeCleaned) {
    start({"--mv-per-count", "0.1", "--slope-percent", "92", "--offset-mv", "20"});
    const CliRun r = dialog({"calibrate", "slope", "--buffer-set", "nist", "--temperature", "25", "--mv-per-count",
                             "0.1", "--operator", "QA", "--electrode", "E-7", "--buffer-lot", "L1", "--buffer-lot",
                             "L2"},
                            kNistAt25);
    // A worn but usable electrode is still calibrated: the verdict is advice here and the exit
    // status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject v = verdictOf(r);
    EXPECT_EQ(Str(v, "verdict"), "clean the electrode") << r.out;
    // The neutral buffer splits the line in two, which is why there is a slope for the alkaline
    // half and another for the acidic half.
    EXPECT_NEAR(v.value("alkaline-percent").toDouble(), 92, 1);
    EXPECT_NEAR(v.value("acidic-percent").toDouble(), 92, 1);
    // The offset is the one at pH 7, not the voltage read in the neutral buffer. That buffer lies
    // 0.136 pH lower, about 7.4 mV at this slope, far more than the tolerance of 1.
    EXPECT_NEAR(v.value("offset-mv").toDouble(), 20, 1);
    const QJsonObject rec = records().back();
    EXPECT_EQ(rec.value("version").toInt(), 1);
    EXPECT_EQ(Str(rec, "verdict"), "clean the electrode");
    EXPECT_EQ(Str(rec, "result"), "written");
    EXPECT_EQ(Str(rec, "operator"), "QA");
    EXPECT_EQ(Str(rec, "electrode"), "E-7");
    // --buffer-lot was given twice, and both values must be kept rather than the last one
    // replacing the first.
    EXPECT_EQ(rec.value("buffer_lots").toArray().size(), 2);
    EXPECT_EQ(rec.value("temperature").toDouble(), 25);
    // The record lists the alkaline buffer first, then the acidic, then the neutral one, although
    // the neutral one is dipped first.
    EXPECT_EQ(rec.value("corrected").toArray().at(0).toDouble(), 9.182);
    EXPECT_NEAR(rec.value("health").toObject().value("offset_mv").toDouble(), 20, 1);
    EXPECT_EQ(rec.value("stability").toArray().size(), 3);
    EXPECT_FALSE(Str(rec, "tool_version").empty());
    // Ties the record to the sensor: the coefficient written down must be the one read back from
    // it.
    EXPECT_EQ(rec.value("new").toObject().value("coefficient").toInt(), get("coefficient"));
}

// All three prompts are answered here too, so the refusal comes after the measuring and in place
// of the writes.
TEST_F(CalibrateHealth, ARefusedElectrodeWritesNothing) {
    start({"--mv-per-count", "0.1", "--slope-percent", "80"});
    const CliRun r = dialog({"calibrate", "slope", "--buffer-set", "nist", "--temperature", "25", "--mv-per-count",
                             "0.1"},
                            kNistAt25);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Str(verdictOf(r), "verdict"), "refused") << r.out;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // Every request the simulator heard: reads (function 3), no write (6).
    const std::vector<std::string> log = Lines(ReadFile(dir_ / "sim.log"));
    // With an empty log the loop below would pass without checking a single frame.
    ASSERT_FALSE(log.empty());
    // A log line is hex bytes with a space between them, such as "01 03 ...", so characters 3 and
    // 4 are the second byte, the function code.
    for (const std::string& frame : log) EXPECT_EQ(frame.substr(3, 2), "03") << frame;
    EXPECT_EQ(Str(records().back(), "result"), "refused");
    // 7632 is the coefficient the simulator starts with, so reading it back shows the value
    // untouched.
    EXPECT_EQ(get("coefficient"), 7632);
}

// The simulator's electrode and the CLI are both told 20 degrees. --mv-per-count goes to the
// simulator alone, which is what leads to "not judged" at the end.
TEST_F(CalibrateHealth, ABufferAt20DegreesEntersWithItsTableValue) {
    start({"--mv-per-count", "0.1", "--temperature", "20"});
    const CliRun r = dialog({"calibrate", "slope", "--buffer-set", "nist", "--temperature", "20"},
                            {{"pH 6.86 buffer (6.879 at 20", "6.879"},
                             {"pH 9.18 buffer (9.226 at 20", "9.226"},
                             {"pH 4.01 buffer (3.998 at 20", "3.998"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> voltages;
    // Three buffers are dipped but two printed lines pass this filter: those with a buffer and a
    // voltage but no raw voltage. They are the inputs of the calculation repeated below.
    for (const QJsonObject& o : JsonLines(r.out))
        if (o.contains("buffer") && !o.contains("raw-voltage")) voltages.push_back(o.value("voltage").toInt());
    ASSERT_EQ(voltages.size(), 2u) << r.out;
    const NumberFormat dot{"."};
    // Repeats the calculation from the voltages the CLI printed, so a difference can come only
    // from the pH values used and not from the measuring.
    const auto k = ComputeCoefficients("3.998", std::to_string(voltages[0]), std::to_string(voltages[1]), "9.226", dot);
    // Both results are dereferenced below, hence an assertion that stops the test.
    ASSERT_TRUE(k);
    EXPECT_EQ(std::to_string(get("coefficient")), k->scaling);
    EXPECT_EQ(std::to_string(get("ph0-voltage")), k->voltageAtPh0);
    // The nominal 9.18 would have put the 2 % into the alkaline half.
    const auto nominal =
        ComputeCoefficients("4.01", std::to_string(voltages[0]), std::to_string(voltages[1]), "9.18", dot);
    ASSERT_TRUE(nominal);
    // From 6.879 the alkaline half is 2.347 pH wide up to 9.226 but 2.301 up to 9.18. If both
    // calculations gave the same coefficient, the comparison above could not tell which values
    // were used.
    EXPECT_NE(nominal->scaling, k->scaling);
    const QJsonObject rec = records().back();
    // "buffers" keeps the nominal names and "corrected" the values at the temperature, index for
    // index.
    EXPECT_EQ(rec.value("buffers").toArray().at(0).toDouble(), 9.18);
    EXPECT_EQ(rec.value("corrected").toArray().at(0).toDouble(), 9.226);
    EXPECT_EQ(rec.value("corrected").toArray().at(2).toDouble(), 6.879);
    // Without the scale the halves are only compared with each other.
    EXPECT_EQ(Str(rec, "verdict"), "not judged");
}

// The check comes after the write, so its failure changes the exit status and the result but does
// not take the coefficients back.
TEST_F(CalibrateHealth, ACheckBufferThatFailsLeavesTheCoefficientsWritten) {
    start({"--mv-per-count", "0.1", "--slope-percent", "97"});
    auto buffers = kNistAt25;
    // Added last because dialog() answers in order. The probe goes into 7.9 where 7.5 is expected,
    // an error of 0.4 pH.
    buffers.push_back({"pH 7.5 buffer to check", "7.9"});
    const CliRun r = dialog({"calibrate", "slope", "--buffer-set", "nist", "--temperature", "25", "--mv-per-count",
                             "0.1", "--check-ph", "7.5"},
                            buffers);
    EXPECT_EQ(r.status, 1) << r.err;
    const QJsonObject rec = records().back();
    EXPECT_EQ(Str(rec, "result"), "check-failed");
    // toBool() is false for a missing field as well. The measured value on the next line shows
    // that the check really was recorded.
    EXPECT_FALSE(rec.value("check").toObject().value("passed").toBool());
    EXPECT_NEAR(rec.value("check").toObject().value("measured").toDouble(), 7.9, 0.05);
    // The sensor holds the new coefficient, and the next line rules out that it is merely the
    // starting one.
    EXPECT_EQ(get("coefficient"), rec.value("new").toObject().value("coefficient").toInt());
    EXPECT_NE(get("coefficient"), 7632);
}

TEST_F(CalibrateHealth, RestoreBringsBackTheEarlierCoefficients) {
    // Two calibrations in a probe that does not move (so --force): the
    // second's coefficients differ from the first's.
    start({"--mv-per-count", "0.1"});
    // start() leaves the probe at pH 7. Both steps of a run see this one solution, since --yes
    // means that nobody is prompted to move it.
    moveProbe("solution 9.5");
    const std::vector<std::string> slope{"calibrate", "slope", "--alkaline-ph", "9.18", "--acidic-ph", "4.01",
                                         "--yes",     "--force"};
    ASSERT_EQ(RunCli(withPort(slope), {}, 3 * e2e::kPatienceMs).status, 0);
    // Both values and the time have to be saved before the second run overwrites the coefficients
    // and adds its own record.
    const int first = get("coefficient");
    const int firstPh0 = get("ph0-voltage");
    const std::string firstTime = Str(records().back(), "time");
    // --at picks a record by its time, so the two records need different times; they are kept to
    // the millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Half a pH further is about 30 mV, or some 296 counts, enough to give other coefficients.
    moveProbe("solution 10");
    ASSERT_EQ(RunCli(withPort(slope), {}, 3 * e2e::kPatienceMs).status, 0);
    // If both runs gave the same coefficient, a restore that did nothing would pass.
    ASSERT_NE(get("coefficient"), first);

    // Asked first; "no" writes nothing.
    const CliRun no = RunCli(withPort({"calibrate", "restore", "--at", firstTime}), "n\n", 3 * e2e::kPatienceMs);
    EXPECT_EQ(no.status, 1) << no.err;
    EXPECT_NE(get("coefficient"), first);

    const CliRun r = RunCli(withPort({"calibrate", "restore", "--at", firstTime, "--yes"}), {}, 3 * e2e::kPatienceMs);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both coefficients must come back, as one without the other would describe a line that was
    // never measured.
    EXPECT_EQ(get("coefficient"), first);
    EXPECT_EQ(get("ph0-voltage"), firstPh0);
    // A restore adds a record of its own and points to its source by time, so the history shows
    // both the calibration and its return.
    const QJsonObject rec = records().back();
    EXPECT_EQ(Str(rec, "step"), "restore");
    EXPECT_EQ(Str(rec, "result"), "written");
    EXPECT_EQ(Str(rec, "restored_at"), firstTime);
    EXPECT_EQ(rec.value("new").toObject().value("coefficient").toInt(), first);

    // Another address's record only when named.
    const CliRun other =
        RunCli(withPort({"calibrate", "restore", "--yes", "--address", "2"}), {}, 3 * e2e::kPatienceMs);
    // The record file holds runs made at the default address, so asking for address 2 finds none
    // of its own and is a usage error that names the option to add.
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_NE(other.err.find("--from-address"), std::string::npos) << other.err;
}

// Builds a simulator for each case instead of calling start(), so the fixture's own one stays
// idle.
TEST_F(CalibrateHealth, TheOffsetStepJudgesTheElectrodeBeforeItsLoop) {
    struct Case {
        // Kept as text because it goes to the simulator's command line as it is; atof turns it
        // into a number for the comparisons.
        const char* offsetMv;
        int status;
        const char* verdict;
        bool writes;
    };
    const Case cases[] = {{"10", 0, "good", true}, {"45", 0, "worn", true}, {"90", 1, "refused", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetMv);
        // A folder per case keeps the log and the record apart, so a write in one case is not
        // counted in the next. It is declared before the simulator so that it is removed after it.
        TempDir dir;
        const std::string log = dir / "sim.log";
        e2e::SimProcess sim;
        const std::string port = StartSim(sim, dir,
                                          {"--fixed", "--log", log, "--mv-per-count", "0.1", "--offset-mv", c.offsetMv,
                                           "--solution", "6.864", "--set", "6=0"});
        ASSERT_FALSE(port.empty()) << sim.error();
        // The stored offset brings the analysis voltage into the tolerance.
        const int raw = static_cast<int>(std::lround((std::atof(c.offsetMv) - 59.16 * 0.136) / 0.1));
        // For 10 mV, raw is (10 - 8.046) / 0.1 = 19.5, rounded to 20, and --offset is -20. For 45
        // mV it is -370 and for 90 mV -820.
        const CliRun r = RunCli({"calibrate", "offset", "--buffer-set", "nist", "--temperature", "25",
                                 "--mv-per-count", "0.1", "--yes", "--offset", std::to_string(-raw), "--port", port,
                                 "--format", "json", "--record", dir / "cal.json"},
                                {}, 3 * e2e::kPatienceMs);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Str(verdictOf(r), "verdict"), c.verdict) << r.out;
        // The reported offset is the electrode's own, though the stored offset has already
        // cancelled the reading. A judgement made after that correction would call all three cases
        // good.
        EXPECT_NEAR(verdictOf(r).value("offset-mv").toDouble(), std::atof(c.offsetMv), 0.5);
        bool wrote = false;
        // Function code 06 writes a register. One such frame anywhere in the log counts as a
        // write.
        for (const std::string& frame : Lines(ReadFile(log))) wrote = wrote || frame.substr(3, 2) == "06";
        EXPECT_EQ(wrote, c.writes);
        const QJsonObject rec = JsonLines(ReadFile(dir / "cal.json")).back();
        // The offset step uses a single buffer, so here index 0 is the neutral one.
        EXPECT_EQ(rec.value("corrected").toArray().at(0).toDouble(), 6.864);
        EXPECT_EQ(Str(rec, "result"), c.writes ? "written" : "refused");
    }
}

TEST_F(CalibrateHealth, TheTemperatureIsAskedForWhenMissing) {
    start({"--mv-per-count", "0.1"});
    // Typed out of the table: exit 2, naming its range, nothing written.
    const CliRun hot = RunCli(withPort({"calibrate", "slope", "--buffer-set", "nist"}), "45\n", 3 * e2e::kPatienceMs);
    // The 45 was typed at the question and not given as an option, yet it ends in the same exit
    // status as a bad option.
    EXPECT_EQ(hot.status, 2) << hot.err;
    EXPECT_NE(hot.err.find("Temperature of the buffers"), std::string::npos) << hot.err;
    EXPECT_NE(hot.err.find("10 to 40"), std::string::npos) << hot.err;
    // Typed within it: the prompts name the buffers at that temperature.
    const CliRun ok = RunCli(withPort({"calibrate", "slope", "--buffer-set", "us"}), "30\n", 3 * e2e::kPatienceMs);
    // The input holds the temperature and nothing else, so the buffer prompts get no answer. That
    // is why the prompt is checked but not the exit status, and why the coefficient below is still
    // the starting one.
    EXPECT_NE(ok.err.find("pH 7.00 buffer (6.990 at 30"), std::string::npos) << ok.err;
    EXPECT_EQ(get("coefficient"), 7632);
}

// No simulator is needed: the options are rejected before a sensor has to answer.
TEST(CalibrateOptions, UsageErrorsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // The values 9.9, -1 and 50.5 lie just outside the tables, which pins the limits. With --yes
    // there is nobody to ask, so a missing temperature becomes an error. A buffer set together
    // with a pH typed by hand is refused as well.
    const Case cases[] = {
        {{"--buffer-set", "nist", "--temperature", "45"}, "10 to 40"},
        {{"--buffer-set", "nist", "--temperature", "9.9"}, "10 to 40"},
        {{"--buffer-set", "us", "--temperature", "-1"}, "0 to 50"},
        {{"--buffer-set", "us", "--temperature", "50.5"}, "0 to 50"},
        {{"--buffer-set", "nist", "--yes"}, "--temperature"},
        {{"--buffer-set", "nist", "--alkaline-ph", "9.18", "--temperature", "25"}, "--alkaline-ph"},
        {{"--buffer-set", "us", "--acidic-ph", "4", "--temperature", "25"}, "--acidic-ph"},
        {{"--buffer-set", "din", "--temperature", "25"}, "nist or us"},
        {{"--buffer-set", "nist", "--temperature", "warm"}, "--temperature"},
        {{"--buffer-set", "nist", "--temperature", "25", "--mv-per-count", "0"}, "--mv-per-count"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"calibrate", "slope", "--port", "/dev/null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, 2) << c.said << "\n" << r.err;
        // The text is looked for anywhere in stderr, so the wording around it may change.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // The same from a configuration file, its line named.
    TempDir dir;
    std::ofstream(dir / "ph.conf") << "buffer-set=us\ntemperature=51\n";
    const CliRun conf = RunCli({"calibrate", "slope", "--port", "/dev/null", "--config", dir / "ph.conf"});
    EXPECT_EQ(conf.status, 2) << conf.err;
    EXPECT_NE(conf.err.find("0 to 50"), std::string::npos) << conf.err;
    // The table's ends are inside it.
    for (const char* t : {"10", "40"}) {
        // The port does not exist, so the run has to fail, but with another status than 2: the
        // temperatures 10 and 40 got past the option check.
        const CliRun r = RunCli({"calibrate", "slope", "--port", "/nonexistent/COM9", "--buffer-set", "nist",
                                 "--temperature", t, "--yes"});
        EXPECT_NE(r.status, 2) << t << "\n" << r.err;
    }
}

TEST(Calibrations, ListsTheRecordAndPassesOverAMalformedLine) {
    TempDir dir;
    const std::string file = dir / "cal.json";
    // Three lines: a record without a version, one cut off inside a string, and a full one of
    // version 1. The order matters, as the bad line must be the second for the message checked
    // below.
    std::ofstream(file)
        << "{\"time\": \"2026-05-04T10:11:12.345+08:00\", \"address\": 3, \"step\": \"slope\", \"buffers\": [9.18, "
           "4.01], \"voltages\": [1528, -2418], \"old\": {\"coefficient\": 7632, \"ph0-voltage\": -5479}, \"new\": "
           "{\"coefficient\": 7009, \"ph0-voltage\": 8086}, \"result\": \"written\"}\n"
        << "{\"time\": \"2026-05-05T10:11:12\n"
        << "{\"version\": 1, \"time\": \"2026-06-01T09:00:00.000+00:00\", \"address\": 3, \"step\": \"slope\", "
           "\"buffer_set\": \"nist\", \"temperature\": 20, \"buffers\": [9.18, 4.01, 6.86], \"corrected\": [9.226, "
           "3.998, 6.879], \"voltages\": [1300, -1400, 10], \"old\": {}, \"new\": {\"coefficient\": 6000, "
           "\"ph0-voltage\": 4700}, \"health\": {\"alkaline_counts_per_ph\": 550.1, \"acidic_counts_per_ph\": 490.2, "
           "\"mv_per_count\": 0.1, \"alkaline_percent\": 94.6, \"acidic_percent\": 84.3, \"offset_mv\": 3.1}, "
           "\"verdict\": \"refused\", \"reasons\": [\"acidic slope 84.3 % of Nernst at 20.0 \\u00b0C: refused\"], "
           "\"result\": \"refused\"}\n";
    const CliRun csv = RunCli({"calibrations", "--record", file, "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = ParseCsv(csv.out);
    // The header and two records; the malformed line gives no row and does not change the exit
    // status.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0][0], "time");
    EXPECT_EQ(rows[1][2], "slope");
    EXPECT_EQ(rows[2][4], "refused");
    // The warning carries the file and the line number, so the bad line can be found in a long
    // record.
    EXPECT_NE(csv.err.find(file + ":2:"), std::string::npos) << csv.err;

    const CliRun json = RunCli({"calibrations", "--record", file, "--format", "json"});
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 2u);
    // The first record has no version field. toInt() gives 0 both for a field left out and for a 0
    // printed.
    EXPECT_EQ(lines[0].value("version").toInt(), 0);
    // The listing has the value at the top level with a hyphen, while the record keeps it with an
    // underscore inside "health".
    EXPECT_EQ(lines[1].value("acidic-percent").toDouble(), 84.3);

    const std::string report = dir / "report.html";
    const CliRun html = RunCli({"calibrations", "--record", file, "--report", report});
    ASSERT_EQ(html.status, 0) << html.err;
    const std::string page = ReadFile(report);
    // rfind with position 0 matches only at the start, so the page must begin with the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    // This text stands in the record's "reasons", so the page must carry the reasons and not the
    // verdict alone.
    EXPECT_NE(page.find("acidic slope 84.3 %"), std::string::npos);
    // Self-contained: nothing fetched from elsewhere.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    // A record file that is not there is an error and not an empty list.
    EXPECT_EQ(RunCli({"calibrations", "--record", dir / "missing.json"}).status, 2);
}

}  // namespace
}  // namespace ph::clitest
