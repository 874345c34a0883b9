// poll end to end: faults on the line, the grid, kills, unplugging and
// log rotation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "json_lines.h"
#include "said_lines.h"

namespace ph::clitest {
namespace {

struct Fault {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> cli;
    const char* error;  // what the spoiled replies give; "" when none is lost
    const char* summary;
};

// What every poll test here opens with: a folder of its own, the
// simulator on a link in it, and the poll started in the background with
// its stdout and stderr into files there.
class PollOnTheSim : public ::testing::Test {
protected:
    // The simulator with extra options; port is its link. Fails the test
    // (ASSERT_NO_FATAL_FAILURE) when it did not start.
    void StartLine(std::vector<std::string> extra = {}) {
        port = StartSim(sim, dir, std::move(extra));
        ASSERT_FALSE(port.empty()) << sim.error();
    }
    pid_t StartPoll(const std::vector<std::string>& args) const {
        return StartCli(args, dir / "out", dir / "err");
    }
    TempDir dir;
    e2e::SimProcess sim;
    std::string port;
};

class Poll : public PollOnTheSim {};

class PollFaults : public PollOnTheSim, public ::testing::WithParamInterface<Fault> {};

TEST_P(PollFaults, EveryCycleGivesOneRecordAndPollingGoesOn) {
    const Fault& f = GetParam();
    std::vector<std::string> simArgs{"--fixed"};
    simArgs.insert(simArgs.end(), f.sim.begin(), f.sim.end());
    ASSERT_NO_FATAL_FAILURE(StartLine(simArgs));
    std::vector<std::string> args{"poll", "--interval", "300", "--count", "8", "--format", "json", "--port", port};
    args.insert(args.end(), f.cli.begin(), f.cli.end());
    const CliRun run = RunCli(args, {}, 4 * e2e::kPatienceMs);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 8u) << run.out;
    int good = 0;
    int bad = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const QJsonObject& r = records[i];
        EXPECT_EQ(r.value("seq").toInt(), static_cast<int>(i) + 1);
        if (r.contains("error")) {
            ++bad;
            EXPECT_EQ(Str(r, "error"), f.error) << f.name;
            EXPECT_FALSE(r.contains("ph"));
            EXPECT_FALSE(r.contains("raw_voltage"));
        } else {
            ++good;
            EXPECT_EQ(r.value("ph").toDouble(), 7.0);
            EXPECT_EQ(r.value("raw_voltage").toInt(), -100);
            EXPECT_EQ(r.value("analysis_voltage").toInt(), 10);
        }
    }
    EXPECT_GT(good, 0) << f.name;
    EXPECT_EQ(bad > 0, std::string(f.error) != "") << f.name << "\n" << run.out;
    EXPECT_NE(run.err.find(f.summary), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, PollFaults,
    ::testing::Values(
        Fault{"drop", {"--drop-every", "3"}, {"--retries", "0", "--timeout", "150"}, "timeout", "timeouts 2"},
        Fault{"drop, retried", {"--drop-every", "3"}, {"--retries", "1", "--timeout", "100"}, "", "sent 11, answered 8, timeouts 3"},
        Fault{"garbage", {"--garbage-every", "2"}, {}, "", "bad replies 0"},
        Fault{"bad check", {"--corrupt-crc-every", "3"}, {"--retries", "0"}, "crc", "bad replies 2"},
        Fault{"split", {"--split"}, {}, "", "answered 8"},
        Fault{"exception", {"--busy-every", "4"}, {}, "exception:server-device-busy", "answered 8"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// Replies after their timeout are drained before the next request and
// never taken as its answer.
TEST_F(Poll, LateRepliesAreCountedAndDiscarded) {
    ASSERT_NO_FATAL_FAILURE(StartLine({"--fixed", "--delay-ms", "150"}));
    const CliRun run = RunCli({"poll", "--interval", "300", "--count", "4", "--timeout", "50", "--retries", "0",
                               "--port", port, "--format", "csv"});
    EXPECT_EQ(run.status, 1) << run.err;  // nothing answered in time
    EXPECT_NE(run.err.find("late replies discarded 3 (33 bytes)"), std::string::npos) << run.err;
}

TEST_F(Poll, AddressListInTurn) {
    ASSERT_NO_FATAL_FAILURE(StartLine({"--fixed", "--address", "5"}));
    const CliRun run = RunCli({"poll", "--interval", "400", "--count", "3", "--address", "5,6", "--timeout", "100",
                               "--retries", "0", "--port", port, "--format", "csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const bool five = i % 2 == 1;
        EXPECT_EQ(rows[i][1], five ? "5" : "6");
        EXPECT_EQ(rows[i][3], std::to_string((i + 1) / 2));
        EXPECT_EQ(rows[i][7], five ? "" : "timeout");
    }
}

TEST_F(Poll, WarnsWhenTheAddressesDoNotFitTheInterval) {
    ASSERT_NO_FATAL_FAILURE(StartLine({"--fixed"}));
    const CliRun tight = RunCli({"poll", "--interval", "50", "--count", "1", "--address", "1,2,3", "--baud", "4800",
                                 "--timeout", "20", "--retries", "0", "--port", port});
    EXPECT_NE(tight.err.find("warning"), std::string::npos) << tight.err;
    const CliRun roomy = RunCli({"poll", "--interval", "50", "--count", "1", "--baud", "19200", "--port", port});
    EXPECT_EQ(roomy.err.find("warning"), std::string::npos) << roomy.err;
}

// A cycle longer than the interval skips the ticks it missed, each leaving
// an overrun record, and the grid goes on where it was.
TEST_F(Poll, OverrunSkipsTicks) {
    ASSERT_NO_FATAL_FAILURE(StartLine({"--fixed", "--drop-every", "2"}));
    const CliRun run = RunCli({"poll", "--interval", "100", "--count", "9", "--timeout", "250", "--retries", "0",
                               "--port", port, "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto r = JsonLines(run.out);
    ASSERT_EQ(r.size(), 9u) << run.out;
    int overruns = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].value("seq").toInt(), static_cast<int>(i) + 1);
        if (Str(r[i], "error") == "overrun") ++overruns;
        if (Str(r[i], "error") == "timeout") {
            ASSERT_LT(i + 2, r.size());
            EXPECT_EQ(Str(r[i + 1], "error"), "overrun");
            EXPECT_EQ(Str(r[i + 2], "error"), "overrun");
        }
    }
    EXPECT_GE(overruns, 2);
    EXPECT_NE(run.err.find("overruns " + std::to_string(overruns)), std::string::npos) << run.err;
}

// A short run end to end on the real line: each record there once, and
// record k sent within half an interval of start + k x interval. The grid
// over thousands of ticks is tested on the fake line; bench_cli measures
// it on a real one (2000 records at 50 ms).
TEST_F(Poll, ShortPollOnTheGrid) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const int n = 60;
    const CliRun run = RunCli({"poll", "--interval", "50", "--count", std::to_string(n), "--port", port,
                               "--format", "json"},
                              {}, 4 * e2e::kPatienceMs);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto r = JsonLines(run.out);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(n));
    const QDateTime t0 = QDateTime::fromString(r[0].value("time").toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(t0.isValid());
    int late = 0;
    for (int k = 0; k < n; ++k) {
        EXPECT_FALSE(r[k].contains("error")) << k << " " << Str(r[k], "error");
        EXPECT_EQ(r[k].value("seq").toInt(), k + 1);
        const QDateTime t = QDateTime::fromString(r[k].value("time").toString(), Qt::ISODateWithMs);
        const qint64 off = t0.msecsTo(t) - 50LL * k;
        if (off < -25 || off > 25) ++late;
    }
    EXPECT_EQ(late, 0);
}

TEST_F(Poll, KillLeavesWholeLines) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const std::string log = dir / "log.json";
    const pid_t pid = StartPoll({"poll", "--interval", "50", "--port", port, "--format", "json", "--output", log});
    ASSERT_TRUE(WaitForLines(log, 20, pid)) << ReadFile(dir / "err");
    KillCli(pid, port);
    const std::string text = ReadFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const QJsonObject& o : JsonLines(text)) EXPECT_TRUE(o.contains("seq"));
}

// A poll killed outright never clears the exclusive mode it set on the
// line; the next one must still get the line, as on a real port. Root
// ignores that mode, so both run as nobody.
TEST_F(Poll, KilledPollLeavesTheLineToTheNext) {
    ::chmod(dir.path().c_str(), 0777);
    ASSERT_FALSE(StartSim(sim, dir, {"--fixed"}).empty()) << sim.error();
    const std::string port = sim.slavePath();
    ASSERT_EQ(::chown(port.c_str(), 65534, 65534), 0) << "tests run as root";
    // The pty is new, so a lock file naming it was left by a dead process;
    // one root left would lock nobody out for a reason of its own.
    if (const std::string stale = e2e::SerialLockFile(port); !stale.empty()) ::unlink(stale.c_str());
    const std::string first = dir / "first.csv";
    const std::vector<std::string> poll = {"poll", "--interval", "100", "--port", port, "--format", "csv"};
    std::vector<std::string> args = poll;
    args.insert(args.end(), {"--output", first});
    const pid_t pid = StartCliAs(65534, args, dir / "out", dir / "err");
    if (!WaitForLines(first, 2) && ReadFile(dir / "err").empty()) GTEST_SKIP() << "cannot run the tool as nobody";
    ::kill(pid, SIGKILL);
    ASSERT_EQ(WaitCli(pid), -1);

    for (const char* round : {"second", "third"}) {
        args = poll;
        args.insert(args.end(), {"--count", "3"});
        const CliRun next = RunCliAs(65534, args);
        EXPECT_EQ(next.status, 0) << round << ": " << next.err;
        const auto rows = ParseCsv(next.out);
        ASSERT_EQ(rows.size(), 4u) << round << ": " << next.out;
        EXPECT_EQ(rows.back().at(4), "7.00") << round;
    }
}

TEST_F(Poll, SigtermEndsCleanlyWithASummary) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const pid_t pid = StartPoll({"poll", "--interval", "50", "--port", port, "--format", "csv"});
    ASSERT_TRUE(WaitForLines(dir / "out", 5, pid)) << ReadFile(dir / "err");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitCli(pid), 0) << ReadFile(dir / "err");
    const std::string err = ReadFile(dir / "err");
    for (const char* word :
         {"sent", "answered", "timeouts", "bad replies", "port lost", "late replies discarded", "overruns"}) {
        EXPECT_NE(err.find(word), std::string::npos) << err;
    }
    const auto rows = ParseCsv(ReadFile(dir / "out"));
    EXPECT_EQ(rows[0][0], "time");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), 8u);
}

// A reader that opened its FIFO and then stopped reading: the poll's
// writes fill the pipe and then wait on it. A stop must still end the
// tool at once, whether the FIFO is --output or stdout.
TEST_F(Poll, AStuckReaderNeverHoldsUpAStop) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    struct Case {
        const char* what;
        bool asOutput;  // else the FIFO is stdout
        int signal;
    };
    const Case cases[] = {{"--output, SIGTERM", true, SIGTERM},
                          {"--output, Ctrl-C", true, SIGINT},
                          {"stdout, SIGTERM", false, SIGTERM},
                          {"stdout, Ctrl-C", false, SIGINT}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = dir / ("fifo" + std::to_string(++n));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // The smallest pipe the kernel gives, so that it fills in a
        // second or two of records.
        const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        std::vector<std::string> args{"poll", "--interval", "50", "--port", port, "--format", "json"};
        if (c.asOutput) {
            args.push_back("--output");
            args.push_back(fifo);
        }
        const pid_t pid = StartCli(args, c.asOutput ? std::string(dir / "out") : fifo, dir / "err");
        ASSERT_GT(pid, 0);
        // The pipe stops taking records (at 50 ms, eight would have come
        // in 400 ms): the tool is waiting on its reader.
        int queued = 0;
        int still = 0;
        for (int i = 0; i < 500 && still < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int now = 0;
            ASSERT_EQ(::ioctl(reader, FIONREAD, &now), 0);
            still = now > 0 && now == queued ? still + 1 : 0;
            queued = now;
        }
        ASSERT_EQ(still, 20) << "the pipe never filled\n" << ReadFile(dir / "err");
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, c.signal);
        const int status = WaitCli(pid, 1000);
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(status, 0) << "ended by the stop, not killed after a second\n" << ReadFile(dir / "err");
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        ::close(reader);
    }
}

TEST_F(Poll, SighupReopensTheFile) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const std::string log = dir / "log.csv";
    const pid_t pid = StartPoll({"poll", "--interval", "50", "--port", port, "--format", "csv", "--output", log});
    ASSERT_TRUE(WaitForLines(log, 4));
    ASSERT_EQ(std::rename(log.c_str(), (dir / "log.csv.1").c_str()), 0);
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(WaitForLines(log, 4));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitCli(pid), 0);
    const auto old = ParseCsv(ReadFile(dir / "log.csv.1"));
    const auto now = ParseCsv(ReadFile(log));
    EXPECT_EQ(now[0][0], "time");  // a new file gets its header
    // The sequence runs on across the two files, none lost.
    EXPECT_EQ(std::stoi(now[1][3]), std::stoi(old.back()[3]) + 1);
}

// A pty whose far end writes random bytes without pause, as a broken
// adapter or a wrong baud rate can.
class NoiseLine {
public:
    NoiseLine() {
        if (::openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);  // no echo of the noise back into it
        ::tcsetattr(slave_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        writer_ = std::thread([this] { run(); });
    }
    ~NoiseLine() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return writer_.joinable(); }
    std::string path() const { return name_; }
    unsigned long long written() const { return written_; }

private:
    void run() {
        std::mt19937 gen(7);
        std::vector<unsigned char> noise(65536);
        for (auto& b : noise) b = static_cast<unsigned char>(gen());
        std::size_t at = 0;
        while (!stop_) {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::write(master_, noise.data() + at, noise.size() - at);
            if (n > 0) {
                written_ += static_cast<unsigned long long>(n);
                at = (at + static_cast<std::size_t>(n)) % noise.size();
            }
        }
    }
    int master_ = -1;
    int slave_ = -1;
    char name_[128] = {};
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> written_{0};
    std::thread writer_;
};

#if defined(__SANITIZE_ADDRESS__)
#define PH_ASAN_CHILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PH_ASAN_CHILD 1
#endif
#endif
// How far RSS may move once the poll has settled. The sanitizer build's
// tool keeps freed blocks in quarantine, so its RSS grows with what it
// freed; there the bound only has to catch a buffer that eats the flood.
#ifdef PH_ASAN_CHILD
constexpr long kFlatKiB = 64 * 1024;
#else
constexpr long kFlatKiB = 2048;
#endif

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:" && in >> value) return value;
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

// Noise without pause cannot hold the requests back or fill memory: every
// tick sends on its grid, the drained bytes are counted, RSS stays flat.
TEST_F(Poll, GarbageFloodKeepsTheGridAndMemoryFlat) {
    NoiseLine line;
    ASSERT_TRUE(line.ok());
    const int n = 25;
    const pid_t pid = StartPoll({"poll", "--interval", "200", "--count", std::to_string(n), "--timeout", "50",
                                 "--retries", "0", "--port", line.path(), "--format", "json"});
    std::atomic<bool> done{false};
    std::vector<long> rss;
    std::thread sampler([&] {
        while (!done) {
            if (const long kib = RssKiB(pid)) rss.push_back(kib);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const int status = WaitCli(pid, 4 * e2e::kPatienceMs);
    done = true;
    sampler.join();
    const std::string err = ReadFile(dir / "err");
    ASSERT_EQ(status, 1) << err;  // nothing ever answered
    const auto r = JsonLines(ReadFile(dir / "out"));
    ASSERT_EQ(r.size(), static_cast<std::size_t>(n)) << err;
    const QDateTime t0 = QDateTime::fromString(r[0].value("time").toString(), Qt::ISODateWithMs);
    for (int k = 0; k < n; ++k) {
        EXPECT_NE(Str(r[k], "error"), "overrun") << k;
        const qint64 off = t0.msecsTo(QDateTime::fromString(r[k].value("time").toString(), Qt::ISODateWithMs)) -
                           200LL * k;
        EXPECT_TRUE(off >= -5 && off <= 40) << k << ": " << off << " ms off the grid";
    }
    EXPECT_NE(err.find("sent " + std::to_string(n) + ","), std::string::npos) << err;
    EXPECT_EQ(err.find("(0 bytes)"), std::string::npos) << err;
    EXPECT_GT(line.written(), 1000000u);  // a flood, not a trickle
    // Flat: after the first second it grows by no more than noise.
    ASSERT_GT(rss.size(), 40u);
    const long settled = rss[20];
    const long peak = *std::max_element(rss.begin(), rss.end());
    EXPECT_LT(peak - settled, kFlatKiB) << "RSS " << settled << " KiB after 1 s, peak " << peak << " KiB";
}

// Milliseconds from since to the first answered record after it, waiting
// up to 10 s; -1 when none came.
qint64 MsUntilAnswered(const std::string& log, const QDateTime& since) {
    for (int tries = 0; tries < 500; ++tries) {
        for (const QJsonObject& r : JsonLines(ReadFile(log))) {
            const QDateTime t = QDateTime::fromString(r.value("time").toString(), Qt::ISODateWithMs);
            if (!r.contains("error") && t >= since) return since.msecsTo(t);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Longer than the timed tries after a loss (1 s, then 2 s more): only
// watching for the device finds it within a second.
constexpr auto kAway = std::chrono::milliseconds(3500);

// The line hangs up mid-poll and, after a while, a new simulator appears
// at the same link: port-lost records, then readings again within a
// second of its coming, in one unbroken sequence.
TEST_F(Poll, UnplugAndReplug) {
    e2e::SimProcess first;
    const std::string port = StartSim(first, dir, {"--fixed", "--close-after", "5"});
    ASSERT_FALSE(port.empty()) << first.error();
    const std::string log = dir / "log.json";
    const pid_t pid = StartPoll({"poll", "--interval", "100", "--port", port, "--format", "json", "--output", log});
    first.wait();
    ASSERT_TRUE(WaitForLines(log, 8));
    std::this_thread::sleep_for(kAway);
    e2e::SimProcess second;
    const QDateTime back = QDateTime::currentDateTime();
    ASSERT_FALSE(StartSim(second, dir, {"--fixed"}).empty()) << second.error();
    const qint64 resumedAfter = MsUntilAnswered(log, back);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitCli(pid), 0);
    ASSERT_GE(resumedAfter, 0) << ReadFile(log);
    EXPECT_LT(resumedAfter, 1000);
    const auto r = JsonLines(ReadFile(log));
    int lost = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].value("seq").toInt(), static_cast<int>(i) + 1);
        if (Str(r[i], "error") == "port-lost") ++lost;
    }
    EXPECT_GT(lost, 0);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(r[i].contains("error")) << i;
    // The one request in flight when the line hung up is the one port-lost
    // exchange; the ticks after it sent nothing.
    const std::string err = ReadFile(dir / "err");
    EXPECT_NE(err.find("was lost"), std::string::npos) << err;
    EXPECT_NE(err.find("port lost 1,"), std::string::npos) << err;
}

// A device missing at start is waited for, not an error, and polled
// within a second of appearing.
TEST_F(Poll, WaitsForAMissingDevice) {
    const std::string log = dir / "log.json";
    const pid_t pid = StartPoll({"poll", "--interval", "100", "--port", dir / "COM3", "--format", "json", "--output",
                                 log});
    ASSERT_TRUE(WaitForLines(log, 3));
    std::this_thread::sleep_for(kAway);
    const QDateTime back = QDateTime::currentDateTime();
    ASSERT_FALSE(StartSim(sim, dir, {"--fixed"}).empty()) << sim.error();
    const qint64 answeredAfter = MsUntilAnswered(log, back);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitCli(pid), 0);
    EXPECT_GE(answeredAfter, 0);
    EXPECT_LT(answeredAfter, 1000);
    EXPECT_EQ(Str(JsonLines(ReadFile(log)).at(0), "error"), "port-lost");
    // Said once, not on every tick.
    const std::string err = ReadFile(dir / "err");
    EXPECT_EQ(SaidLines(err, "missing"), 1u) << err;
}

}  // namespace
}  // namespace ph::clitest
