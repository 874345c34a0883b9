// ph-sensor-cli poll --mqtt end to end: the simulator on a pty, the
// program as a child process, and a mosquitto the test starts itself on a
// free port. The far end subscribes with a fixed id, clean session off,
// QoS 1, as a historian would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "broker_process.h"
#include "broker_subscriber.h"
#include "cli_run.h"
#include "net_sim.h"
#include "test_certs.h"

namespace ph::mqtt::test {
namespace {

using clitest::CliRun;
using clitest::RunCli;
using clitest::TempDir;

constexpr const char* kPrefix = "plant/line-a";
// Generous, for a loaded machine under the sanitizers: a poll of a few
// seconds plus its stop.
constexpr int kRunPatienceMs = 60000;

bool Eventually(const std::function<bool()>& done, int ms = e2e::kPatienceMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::vector<int> SeqsOn(const std::vector<Received>& all, const std::string& topic) {
    std::vector<int> out;
    for (const Received& r : all)
        if (r.topic == topic) out.push_back(Json(r.payload)[QStringLiteral("seq")].toInt());
    return out;
}

std::vector<std::string> PayloadsOn(const std::vector<Received>& all, const std::string& topic) {
    std::vector<std::string> out;
    for (const Received& r : all)
        if (r.topic == topic) out.push_back(r.payload);
    return out;
}

std::vector<int> OneTo(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
}

// The record lines of a GET on the page's listener (HTTP/1.0, the chunk
// framing left between them), or nothing if it could not be asked.
std::vector<QJsonObject> RecordsFrom(int port, const std::string& target) {
    std::vector<QJsonObject> out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    for (const std::string& line : clitest::Lines(got)) {
        if (!line.empty() && line[0] == '{') out.push_back(Json(line));
    }
    return out;
}

long long MsOf(const QJsonObject& o) {
    return QDateTime::fromString(o[QStringLiteral("time")].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// A poll in the background, killed and reaped when the test ends however
// it ends, so that no child outlives the test's broker and folder.
class BackgroundPoll {
public:
    explicit BackgroundPoll(pid_t pid) : pid_(pid) {}
    ~BackgroundPoll() {
        if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) clitest::WaitCli(pid_);
    }
    BackgroundPoll(const BackgroundPoll&) = delete;
    BackgroundPoll& operator=(const BackgroundPoll&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

class PollBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (MosquittoBinary().empty()) GTEST_SKIP() << "mosquitto is not installed";
        ::unsetenv("PH_SENSOR_MQTT_PASSWORD");
    }
    // poll of the simulator's line into the broker at `port`.
    std::vector<std::string> Poll(const std::string& line, int port, std::vector<std::string> extra) const {
        std::vector<std::string> args{"poll", "--port", line, "--mqtt", "127.0.0.1:" + std::to_string(port),
                                      "--topic-prefix", kPrefix, "--client-id", "poll-under-test"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The same, started in the background, its output in dir/out and dir/err.
    BackgroundPoll StartPoll(const std::string& line, int port, std::vector<std::string> extra) const {
        return BackgroundPoll(clitest::StartCli(Poll(line, port, std::move(extra)), dir / "out", dir / "err"));
    }
    // The opening steps: the broker in dir/broker, and the simulator with
    // extra options, its link in line. ASSERT_NO_FATAL_FAILURE them.
    void StartBroker(const BrokerConfig& config = {}) {
        ASSERT_TRUE(std::filesystem::create_directory(dir / "broker"));
        broker_.emplace(dir / "broker");
        ASSERT_TRUE(broker_->start(config)) << broker_->error();
    }
    void StartLine(std::vector<std::string> extra = {}) {
        line = clitest::StartSim(sim, dir, std::move(extra));
        ASSERT_FALSE(line.empty()) << sim.error();
    }
    BrokerProcess& broker() { return *broker_; }
    TempDir dir;
    e2e::SimProcess sim;
    std::optional<BrokerProcess> broker_;  // after the simulator, ended before it
    std::string line;
};

TEST_F(PollBrokerTest, EveryRecordArrivesInSeqOrderWhileStdoutStaysQuiet) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    BrokerSubscriber sub(broker().port(), "far-end", {"plant/#"});
    ASSERT_TRUE(sub.start());
    ASSERT_NO_FATAL_FAILURE(StartLine());

    constexpr int kCount = 60;
    const CliRun run = RunCli(Poll(line, broker().port(),
                                   {"--interval", "50", "--count", std::to_string(kCount), "--output", dir / "copy.jsonl",
                                    "--format", "json"}),
                              {}, kRunPatienceMs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "with --mqtt, stdout stays quiet";
    ASSERT_TRUE(Eventually([&] { return PayloadsOn(sub.received(), std::string(kPrefix) + "/status").size() == 2; }))
        << broker().log();

    const auto got = sub.received();
    EXPECT_EQ(SeqsOn(got, std::string(kPrefix) + "/1"), OneTo(kCount)) << run.err;
    EXPECT_EQ(PayloadsOn(got, std::string(kPrefix) + "/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(PayloadsOn(got, std::string(kPrefix) + "/1/status"), std::vector<std::string>{"ok"});
    // The published object is the JSON output's record, field for field.
    const auto file = clitest::Lines(clitest::ReadFile(dir / "copy.jsonl"));
    const auto published = PayloadsOn(got, std::string(kPrefix) + "/1");
    ASSERT_EQ(file.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(published.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(published[i], file[i]);
    const QJsonObject first = Json(published.front());
    for (const char* key : {"time", "address", "run", "seq", "ph", "raw_voltage", "analysis_voltage"})
        EXPECT_TRUE(first.contains(QLatin1String(key))) << key;
}

// A poll held up (the process stopped for 450 ms, as a client's exchange
// or a slow disk would hold it) passes over ticks: their overrun records
// come before the record of the late requests, which keeps the moment they
// went out, so the time never goes back along seq: not in the file, not on
// the broker, and a reader of since finds every record from that time on.
TEST_F(PollBrokerTest, AHeldUpPollKeepsTimeInOrderInTheFileTheBrokerAndSince) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    BrokerSubscriber sub(broker().port(), "far-end", {"plant/#"});
    ASSERT_TRUE(sub.start());
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const int http = clitest::FreeLoopbackPort();
    const std::string file = dir / "copy.jsonl";
    BackgroundPoll poll = StartPoll(line, broker().port(),
                                    {"--interval", "100", "--output", file, "--format", "json", "--http",
                                     "127.0.0.1:" + std::to_string(http)});
    ASSERT_TRUE(clitest::WaitForLines(file, 10, poll.pid())) << clitest::ReadFile(dir / "err");
    ::kill(poll.pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ::kill(poll.pid(), SIGCONT);
    const std::size_t held = clitest::Lines(clitest::ReadFile(file)).size();
    ASSERT_TRUE(clitest::WaitForLines(file, held + 10, poll.pid())) << clitest::ReadFile(dir / "err");

    std::vector<QJsonObject> records;
    for (const std::string& l : clitest::Lines(clitest::ReadFile(file))) records.push_back(Json(l));
    // The first overrun and the late record after the last of them.
    std::size_t firstOverrun = 0;
    std::size_t late = 0;
    for (std::size_t k = 1; k < records.size(); ++k) {
        EXPECT_EQ(records[k][QStringLiteral("seq")].toInt(), static_cast<int>(k) + 1);
        EXPECT_GE(MsOf(records[k]), MsOf(records[k - 1])) << "seq " << k + 1 << " is timed before seq " << k;
        const bool overrun = records[k][QStringLiteral("error")].toString() == QStringLiteral("overrun");
        if (overrun && firstOverrun == 0) firstOverrun = k;
        if (!overrun && firstOverrun != 0 && late == 0) late = k;
    }
    ASSERT_NE(firstOverrun, 0u) << "the hold passed over no tick";
    ASSERT_NE(late, 0u);
    EXPECT_GE(late - firstOverrun, 3u);

    // since: inclusive, from the first overrun, from the late record, and
    // from a moment just before it; each span starts there and skips none.
    for (const long long since : {MsOf(records[firstOverrun]), MsOf(records[late]), MsOf(records[late]) - 4}) {
        const QString at = QDateTime::fromMSecsSinceEpoch(since, Qt::UTC).toString(Qt::ISODateWithMs);
        const auto span = RecordsFrom(http, "/api/records?address=1&since=" + at.toStdString());
        ASSERT_FALSE(span.empty()) << at.toStdString();
        std::size_t first = 0;
        while (first < records.size() && MsOf(records[first]) < since) ++first;
        EXPECT_EQ(span.front()[QStringLiteral("seq")].toInt(), static_cast<int>(first) + 1) << at.toStdString();
        for (std::size_t k = 1; k < span.size(); ++k) {
            EXPECT_EQ(span[k][QStringLiteral("seq")].toInt(), span[k - 1][QStringLiteral("seq")].toInt() + 1);
        }
    }

    ::kill(poll.pid(), SIGTERM);
    EXPECT_EQ(clitest::WaitCli(poll.pid()), 0);
    const auto file2 = clitest::Lines(clitest::ReadFile(file));
    ASSERT_TRUE(Eventually([&] { return PayloadsOn(sub.received(), std::string(kPrefix) + "/1").size() == file2.size(); }))
        << broker().log();
    // The broker has the file's records, in the file's order.
    EXPECT_EQ(PayloadsOn(sub.received(), std::string(kPrefix) + "/1"), file2);
    EXPECT_EQ(clitest::ReadFile(dir / "err").find("clock"), std::string::npos) << clitest::ReadFile(dir / "err");
}

TEST_F(PollBrokerTest, BrokerRestartMidPollLosesNoSeq) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    BrokerSubscriber sub(broker().port(), "far-end", {std::string(kPrefix) + "/1"});
    ASSERT_TRUE(sub.start());
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const std::string copy = dir / "copy.jsonl";
    const pid_t poll = clitest::StartCli(Poll(line, broker().port(), {"--interval", "50", "--output", copy, "--format", "json"}),
                                         dir / "out", dir / "err");
    ASSERT_GT(poll, 0);
    const auto reaper = [&](const pid_t*) { clitest::StopCli(poll, line); };
    const std::unique_ptr<const pid_t, decltype(reaper)> stop(&poll, reaper);
    const std::string topic = std::string(kPrefix) + "/1";
    ASSERT_TRUE(Eventually([&] { return SeqsOn(sub.received(), topic).size() >= 30; })) << clitest::ReadFile(dir / "err");

    broker().stop();
    const std::size_t atStop = clitest::Lines(clitest::ReadFile(copy)).size();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_GT(clitest::Lines(clitest::ReadFile(copy)).size(), atStop + 20) << "polling went on without the broker";
    ASSERT_TRUE(broker().start()) << broker().error();
    // Caught up with what the poll wrote before the restart and during it.
    const int written = static_cast<int>(clitest::Lines(clitest::ReadFile(copy)).size());
    ASSERT_TRUE(Eventually(
        [&] {
            const auto s = SeqsOn(sub.received(), topic);
            return std::set<int>(s.begin(), s.end()).size() >= static_cast<std::size_t>(written);
        },
        30000))
        << clitest::ReadFile(dir / "err") << broker().log();
    ::kill(poll, SIGTERM);
    ASSERT_EQ(clitest::WaitCli(poll), 0) << clitest::ReadFile(dir / "err");
    const int last = static_cast<int>(clitest::Lines(clitest::ReadFile(copy)).size());
    ASSERT_TRUE(Eventually([&] {
        const auto s = SeqsOn(sub.received(), topic);
        return std::set<int>(s.begin(), s.end()).size() == static_cast<std::size_t>(last);
    })) << "every record the poll made reached the far end";

    // Each arrival is the next new seq or a repeat of one already seen.
    std::set<int> seen;
    int highest = 0;
    for (int s : SeqsOn(sub.received(), topic)) {
        if (seen.count(s)) continue;
        ASSERT_EQ(s, highest + 1) << "a seq skipped or out of order";
        highest = s;
        seen.insert(s);
    }
    EXPECT_EQ(highest, last);
    // Every change is in the log, in order, and the failed attempts in
    // between are said or summed up, never dropped.
    const std::string err = clitest::ReadFile(dir / "err");
    const std::size_t connected = err.find(": connected");
    const std::size_t lost = err.find(": connection lost: ", connected);
    const std::size_t attempt = err.find(": cannot connect: ", lost);
    const std::size_t again = err.find(": connected", lost);
    ASSERT_NE(connected, std::string::npos) << err;
    ASSERT_NE(lost, std::string::npos) << err;
    ASSERT_NE(attempt, std::string::npos) << err;
    ASSERT_NE(again, std::string::npos) << err;
    EXPECT_LT(attempt, again) << err;
    // 1, 2 and 4 s into the 5 s outage: one attempt said, the others
    // summed up before "connected".
    const std::size_t more = err.find(" more reconnect attempts failed: ", attempt);
    EXPECT_LT(more, again) << err;
}

// The first stop gives the queue its last seconds to land on a broker
// that has hung; a second stop ends the wait at once.
TEST_F(PollBrokerTest, ASecondStopEndsTheWaitForAHungBroker) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const std::string copy = dir / "copy.jsonl";
    const BackgroundPoll background =
        StartPoll(line, broker().port(), {"--interval", "50", "--output", copy, "--format", "json"});
    const pid_t poll = background.pid();
    ASSERT_GT(poll, 0);
    ASSERT_TRUE(clitest::WaitForLines(copy, 5)) << clitest::ReadFile(dir / "err");
    ASSERT_TRUE(Eventually([&] { return clitest::ReadFile(dir / "err").find(": connected") != std::string::npos; }));
    broker().freeze();
    const std::size_t atFreeze = clitest::Lines(clitest::ReadFile(copy)).size();
    ASSERT_TRUE(clitest::WaitForLines(copy, atFreeze + 5));  // records now wait for acknowledgements

    ::kill(poll, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    ASSERT_EQ(::waitpid(poll, &status, WNOHANG), 0) << "the first stop waits for the hung broker";
    const auto second = std::chrono::steady_clock::now();
    ::kill(poll, SIGINT);
    EXPECT_EQ(clitest::WaitCli(poll, 1000), 0) << clitest::ReadFile(dir / "err");
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(1000));
    const std::string err = clitest::ReadFile(dir / "err");
    EXPECT_NE(err.find("unsent at exit "), std::string::npos) << err;
    EXPECT_EQ(err.find("unsent at exit 0"), std::string::npos) << "what was left is counted: " << err;
    broker().thaw();
}

TEST_F(PollBrokerTest, PasswordFromItsFileWorksWithoutItTheLoginIsRefused) {
    const std::string passwd = dir / "passwd";
    std::string error;
    ASSERT_TRUE(RunToEnd({e2e::FindProgram("mosquitto_passwd"), "-b", "-c", passwd, "logger", "right horse"}, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(StartBroker({passwd, {}, {}, {}}));
    ASSERT_NO_FATAL_FAILURE(StartLine());
    WriteFile(dir / "private", "right horse\n", 0600);
    WriteFile(dir / "shared", "right horse\n", 0644);

    struct Case {
        const char* what;
        std::vector<std::string> login;
        int exit;
        const char* says;  // on stderr, or nullptr
    };
    const Case cases[] = {
        {"password file", {"--username", "logger", "--password-file", dir / "private"}, 0, nullptr},
        {"a file others can read", {"--username", "logger", "--password-file", dir / "shared"}, 0, "readable by"},
        {"no password", {"--username", "logger"}, 4, "login refused"},
        {"no login", {}, 4, "login refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> extra{"--interval", "100", "--count", "10"};
        extra.insert(extra.end(), c.login.begin(), c.login.end());
        const CliRun run = RunCli(Poll(line, broker().port(), extra), {}, kRunPatienceMs);
        EXPECT_EQ(run.status, c.exit) << run.err;
        if (c.says) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find("horse"), std::string::npos) << "the password is never shown";
    }
    // A refusal ends the poll while it sleeps, not a minute later at its
    // next record (the watchdog would kill it first).
    const CliRun sleeping = RunCli(Poll(line, broker().port(), {"--interval", "60000", "--username", "logger"}));
    EXPECT_EQ(sleeping.status, 4) << sleeping.err;
}

TEST_F(PollBrokerTest, TlsWorksWithOurCaAndEndsAgainstAnotherCasCertificate) {
    if (e2e::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    const std::string d = dir.path();
    std::string error;
    ASSERT_TRUE(MakeCa(d, "test-ca", &error)) << error;
    ASSERT_TRUE(MakeCa(d, "other-ca", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "test-ca", "server", "IP:127.0.0.1,DNS:localhost", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "other-ca", "stranger", "IP:127.0.0.1,DNS:localhost", &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartLine());

    struct Case {
        const char* cert;
        const char* count;
        int exit;
    };
    // One record only: the poll is over before the handshake is, and
    // the verdict must still decide the exit code.
    for (const Case& c : {Case{"server", "10", 0}, Case{"stranger", "10", 4}, Case{"stranger", "1", 4}}) {
        const std::string cert = c.cert;
        const int exit = c.exit;
        SCOPED_TRACE(cert + " " + c.count);
        const std::string folder = dir / (cert + c.count);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        BrokerProcess broker(folder);
        ASSERT_TRUE(broker.start({{}, d + "/test-ca.crt", d + "/" + cert + ".crt", d + "/" + cert + ".key"}))
            << broker.error();
        const CliRun run = RunCli(Poll(line, broker.port(), {"--interval", "100", "--count", c.count, "--tls-ca", d + "/test-ca.crt"}),
                                  {}, kRunPatienceMs);
        EXPECT_EQ(run.status, exit) << run.err << broker.log();
        if (exit != 0) {
            EXPECT_NE(run.err.find("TLS verification failed"), std::string::npos) << run.err;
        }
    }
}

TEST_F(PollBrokerTest, ThreeSensorsOnOneLineEachOnTheirTopicAndAMutedOneGoesNotAnswering) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    BrokerSubscriber sub(broker().port(), "far-end", {std::string(kPrefix) + "/+", std::string(kPrefix) + "/+/status"});
    ASSERT_TRUE(sub.start());
    // Sensor 2 is silent for its 4th to 11th request: eight failed polls.
    ASSERT_NO_FATAL_FAILURE(StartLine({"--address", "1,2,5", "--mute", "2:4:8"}));
    constexpr int kCount = 24;
    const CliRun run = RunCli(Poll(line, broker().port(),
                                   {"--address", "1,2,5", "--interval", "150", "--timeout", "60", "--retries", "0",
                                    "--count", std::to_string(kCount), "--fail-after", "3"}),
                              {}, kRunPatienceMs);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(Eventually([&] { return SeqsOn(sub.received(), std::string(kPrefix) + "/5").size() >= kCount; }));

    const auto got = sub.received();
    for (int address : {1, 2, 5}) {
        SCOPED_TRACE(address);
        const std::string topic = std::string(kPrefix) + "/" + std::to_string(address);
        EXPECT_EQ(SeqsOn(got, topic), OneTo(kCount));
        for (const std::string& p : PayloadsOn(got, topic)) EXPECT_EQ(Json(p)[QStringLiteral("address")].toInt(), address);
    }
    EXPECT_EQ(PayloadsOn(got, std::string(kPrefix) + "/1/status"), std::vector<std::string>{"ok"});
    EXPECT_EQ(PayloadsOn(got, std::string(kPrefix) + "/5/status"), std::vector<std::string>{"ok"});
    EXPECT_EQ(PayloadsOn(got, std::string(kPrefix) + "/2/status"), (std::vector<std::string>{"ok", "not-answering", "ok"}));
    int timeouts = 0;
    for (const std::string& p : PayloadsOn(got, std::string(kPrefix) + "/2"))
        timeouts += Json(p)[QStringLiteral("error")].toString() == QLatin1String("timeout");
    EXPECT_EQ(timeouts, 8);
}

TEST_F(PollBrokerTest, DiscoveryConfigsPointAtTheTopicsThePollPublishesOn) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    ASSERT_NO_FATAL_FAILURE(StartLine({"--address", "1,2"}));
    const CliRun run = RunCli(Poll(line, broker().port(),
                                   {"--address", "1,2", "--interval", "100", "--count", "5", "--ha-discovery",
                                    "--ha-prefix", "dash"}),
                              {}, kRunPatienceMs);
    ASSERT_EQ(run.status, 0) << run.err;

    // A newcomer gets them: they are retained.
    BrokerSubscriber dash(broker().port(), "dashboard", {"dash/#"});
    ASSERT_TRUE(dash.start());
    ASSERT_TRUE(Eventually([&] { return dash.received().size() >= 6; })) << dash.received().size();
    std::set<std::pair<std::string, std::string>> fields;
    for (const Received& r : dash.received()) {
        SCOPED_TRACE(r.topic);
        EXPECT_TRUE(r.retained);
        EXPECT_EQ(r.topic.rfind("dash/sensor/", 0), 0u);
        const QJsonObject config = Json(r.payload);
        const std::string state = config[QStringLiteral("state_topic")].toString().toStdString();
        EXPECT_TRUE(state == std::string(kPrefix) + "/1" || state == std::string(kPrefix) + "/2") << state;
        std::set<std::string> availability;
        for (const auto& a : config[QStringLiteral("availability")].toArray())
            availability.insert(a.toObject()[QStringLiteral("topic")].toString().toStdString());
        EXPECT_EQ(availability, (std::set<std::string>{std::string(kPrefix) + "/status", state + "/status"}));
        fields.insert({state, config[QStringLiteral("value_template")].toString().toStdString()});
    }
    EXPECT_EQ(fields.size(), 6u) << "the pH and two voltages of each address";
}

// Home Assistant restarts against a broker that lost its retained
// messages: its birth message ("online" on <ha-prefix>/status) brings the
// configurations back from the running poll.
TEST_F(PollBrokerTest, HomeAssistantsBirthMessageBringsFreshConfigurations) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const BackgroundPoll background =
        StartPoll(line, broker().port(), {"--interval", "100", "--ha-discovery", "--ha-prefix", "dash"});
    const pid_t poll = background.pid();
    ASSERT_GT(poll, 0);
    BrokerSubscriber dash(broker().port(), "dashboard", {"dash/sensor/#"});
    ASSERT_TRUE(dash.start());
    ASSERT_TRUE(Eventually([&] { return dash.received().size() >= 3; })) << clitest::ReadFile(dir / "err");

    // The broker forgets them (an empty retained payload deletes one).
    std::set<std::string> topics;
    for (const Received& r : dash.received()) topics.insert(r.topic);
    ASSERT_EQ(topics.size(), 3u);
    for (const std::string& t : topics) ASSERT_TRUE(dash.publish(t, "", true));
    BrokerSubscriber empty(broker().port(), "forgotten", {"dash/sensor/#"});
    ASSERT_TRUE(empty.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(empty.received().empty()) << "the configurations are gone";

    ASSERT_TRUE(dash.publish("dash/status", "online", false));
    BrokerSubscriber fresh(broker().port(), "restarted", {"dash/sensor/#"});
    ASSERT_TRUE(Eventually([&] {
        // Subscribed only once the configurations are back: they are
        // retained again, as Home Assistant needs them after its next start.
        return PayloadsOn(dash.received(), *topics.begin()).size() >= 3;
    })) << clitest::ReadFile(dir / "err");
    ASSERT_TRUE(fresh.start());
    ASSERT_TRUE(Eventually([&] { return fresh.received().size() >= 3; }));
    for (const Received& r : fresh.received()) {
        SCOPED_TRACE(r.topic);
        EXPECT_TRUE(r.retained);
        EXPECT_TRUE(topics.count(r.topic));
        const QJsonObject config = Json(r.payload);
        EXPECT_EQ(config[QStringLiteral("state_topic")].toString().toStdString(), std::string(kPrefix) + "/1");
        EXPECT_EQ(config[QStringLiteral("state_class")].toString(), "measurement");
    }
    ::kill(poll, SIGTERM);
    EXPECT_EQ(clitest::WaitCli(poll), 0) << clitest::ReadFile(dir / "err");
}

TEST_F(PollBrokerTest, ASecondPollOnTheSameLineFailsAtOnceWithPortBusy) {
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    BrokerSubscriber sub(broker().port(), "far-end", {std::string(kPrefix) + "/status"});
    ASSERT_TRUE(sub.start());
    ASSERT_NO_FATAL_FAILURE(StartLine());
    const BackgroundPoll background =
        StartPoll(line, broker().port(), {"--interval", "100", "--output", dir / "first.jsonl", "--format", "json"});
    const pid_t first = background.pid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(clitest::WaitForLines(dir / "first.jsonl", 2)) << clitest::ReadFile(dir / "err");

    // The same line, so the same client id and topics by default.
    const CliRun second = RunCli(Poll(line, broker().port(), {"--interval", "100"}));
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_NE(second.err.find("busy"), std::string::npos) << second.err;
    ::kill(first, SIGTERM);
    EXPECT_EQ(clitest::WaitCli(first), 0) << clitest::ReadFile(dir / "err");
    // The second never connected: it took no session over and said no
    // "offline" for the first.
    ASSERT_TRUE(Eventually([&] { return PayloadsOn(sub.received(), std::string(kPrefix) + "/status").size() >= 2; }));
    EXPECT_EQ(PayloadsOn(sub.received(), std::string(kPrefix) + "/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(clitest::ReadFile(dir / "err").find("connection lost"), std::string::npos) << clitest::ReadFile(dir / "err");
}

}  // namespace
}  // namespace ph::mqtt::test
