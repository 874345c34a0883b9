// The broker output against a real mosquitto the test starts itself:
// delivery, a broker restart mid-stream, logins and TLS. Records are fed
// to the publisher directly, at a poll's pace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "broker_process.h"
#include "broker_subscriber.h"
#include "test_certs.h"
#include "outputs/mqtt/mosquitto_transport.h"
#include "outputs/mqtt/mqtt_names.h"
#include "outputs/mqtt/mqtt_password.h"
#include "outputs/mqtt/mqtt_publisher.h"
#include "sim_process.h"
#include "support/private_hosts.h"

namespace ph::mqtt::test {
namespace {

// Records go to PREFIX/ADDRESS, the state of an address to PREFIX/ADDRESS/status, and the
// publisher's own online or offline to PREFIX/status.
const QString kPrefix = QStringLiteral("ph-sensor/test-host/ttyUSB0");

// Runs the Qt event loop in short turns until done() holds. The timers and signals of these tests
// move only while events are processed, so a plain sleep would stall publisher and poll alike.
// done() is asked first, so a condition that already holds returns true at once; false means that
// more than ms milliseconds went by.
bool SpinUntil(const std::function<bool()>& done, int ms = ph::e2e::kPatienceMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from using a whole core when no events are pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QByteArray Record(int address, int seq) {
    return QStringLiteral(R"({"address": %1, "run": "r1", "seq": %2, "ph": 7.00, "raw_voltage": -100, "analysis_voltage": 10})")
        .arg(address)
        .arg(seq)
        .toUtf8();
}

// Keeps arrival order and repeats, which the callers judge. The topic must match exactly, so
// PREFIX/1 does not take in PREFIX/1/status. A payload without a readable seq yields 0, which no
// expected list contains, as the polls count from 1.
std::vector<int> SeqsOn(const std::vector<Received>& all, const QString& topic) {
    std::vector<int> out;
    for (const Received& r : all) {
        if (r.topic == topic.toStdString())
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(r.payload))[QStringLiteral("seq")].toInt());
    }
    return out;
}

std::vector<std::string> PayloadsOn(const std::vector<Received>& all, const QString& topic) {
    std::vector<std::string> out;
    for (const Received& r : all)
        if (r.topic == topic.toStdString()) out.push_back(r.payload);
    return out;
}

// A publisher on its own transport, with what it reported.
struct Client {
    // The slots write straight into this object's fields, and the tests wait on those fields
    // through SpinUntil.
    explicit Client(BrokerSettings b, PublisherOptions o = {})
        : transport(std::move(b)), publisher(transport, Options(std::move(o))) {
        QObject::connect(&publisher, &MqttPublisher::failed, [this](Failure k, const QString& m) {
            failure = k;
            failureMessage = m;
        });
        QObject::connect(&publisher, &MqttPublisher::connectionChanged, [this](bool up, const QString& why) {
            (up ? connects : losses)++;
            if (!up) lastLoss = why;
        });
        QObject::connect(&publisher, &MqttPublisher::stopped, [this](std::size_t) { stopped = true; });
        QObject::connect(&publisher, &MqttPublisher::trouble, [this](const QString& m) { troubles.push_back(m); });
    }
    // Overrides the prefix and client id whatever the caller set, so that topics match kPrefix;
    // other options, such as ackPatience, pass through unchanged.
    static PublisherOptions Options(PublisherOptions o) {
        o.topicPrefix = kPrefix;
        o.clientId = QStringLiteral("ph-sensor-test-host-ttyUSB0");
        return o;
    }
    // Stopping is not immediate: the publisher reports it with a signal, which arrives while
    // events are processed. False means the signal did not come in time.
    bool stop() {
        publisher.stop();
        return SpinUntil([this] { return stopped; });
    }
    // Declared before publisher, which is constructed on it: members are built in this order and
    // destroyed in reverse, so the transport outlives its user.
    MosquittoTransport transport;
    MqttPublisher publisher;
    std::optional<Failure> failure;
    QString failureMessage;
    int connects = 0;
    int losses = 0;
    QString lastLoss;
    std::vector<QString> troubles;
    bool stopped = false;
};

// A poll's stream of good records: seq 1..count for each address, one
// round every intervalMs.
struct Poll {
    // The first round comes one interval after construction, not at once. The publisher is
    // captured by reference, so a Poll has to be declared after its Client and go away before it.
    // Once seq reaches count the timer still fires, but nothing more is published.
    Poll(MqttPublisher& publisher, std::vector<int> addresses, int count, int intervalMs) {
        QObject::connect(&timer, &QTimer::timeout, [this, &publisher, addresses, count] {
            if (seq == count) return;
            ++seq;
            for (int a : addresses) publisher.publishRecord(a, static_cast<std::uint64_t>(seq), false, Record(a, seq));
        });
        timer.start(intervalMs);
    }
    QTimer timer;
    int seq = 0;
};

// Settings for a local broker with neither login nor TLS; tests add those to the returned copy.
// Tests with several clients pass an id of their own for each.
BrokerSettings Plain(int port, const QString& id = QStringLiteral("ph-sensor-test-host-ttyUSB0")) {
    BrokerSettings b;
    b.host = QStringLiteral("127.0.0.1");
    b.port = port;
    b.clientId = id;
    return b;
}

// Gives each test a temporary folder for the broker's files, deleted with the fixture. Where
// mosquitto is missing, the skip in SetUp keeps the test body from running at all.
class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (MosquittoBinary().empty()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(dir.isValid());
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(BrokerTest, EveryRecordArrivesInSeqOrderAndStatusesAreRetained) {
    BrokerProcess broker(dir.path().toStdString());
    // The far end's session is made, then the broker goes away: the
    // poll starts with no broker, and the persistent session takes every
    // record from the first once the broker is back.
    ASSERT_TRUE(broker.start()) << broker.error();
    BrokerSubscriber sub(broker.port(), "far-end", {"ph-sensor/#"});
    ASSERT_TRUE(sub.start());
    broker.stop();

    // The port is fixed here while the broker is down, so the second start() has to listen on the
    // same port for the client and the subscriber to find it.
    Client client(Plain(broker.port()));
    client.publisher.start();
    constexpr int kCount = 300;
    Poll poll(client.publisher, {1, 2}, kCount, 2);
    const int& seq = poll.seq;
    // By then at least 20 rounds for two addresses, 40 records, have been handed over with no
    // broker to take them.
    ASSERT_TRUE(SpinUntil([&] { return seq >= 20; }));
    EXPECT_EQ(client.connects, 0);
    EXPECT_GE(client.losses, 1) << "an unreachable broker is reported";
    EXPECT_FALSE(client.failure) << "and is no failure: " << client.failureMessage.toStdString();

    ASSERT_TRUE(broker.start()) << broker.error();
    // Both halves are needed: the queue can be empty for a moment in mid-poll, and the last seq
    // can be handed over while records still wait.
    ASSERT_TRUE(SpinUntil([&] { return seq == kCount && client.publisher.queued() == 0; })) << broker.log();
    ASSERT_TRUE(client.stop());
    // The subscriber has a connection of its own, so "offline" may reach it after the client
    // reports that it stopped. The check for empty guards back().
    ASSERT_TRUE(SpinUntil([&] { return !PayloadsOn(sub.received(), kPrefix + "/status").empty() &&
                                       PayloadsOn(sub.received(), kPrefix + "/status").back() == "offline"; }));

    const auto got = sub.received();
    EXPECT_EQ(client.connects, 1) << broker.log();
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    for (int address : {1, 2}) {
        const QString topic = kPrefix + "/" + QString::number(address);
        EXPECT_EQ(SeqsOn(got, topic), expected) << "address " << address;
        // One "ok" for 300 good records: the state of an address is published when it changes, not
        // with each record.
        EXPECT_EQ(PayloadsOn(got, topic + "/status"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(PayloadsOn(got, kPrefix + "/status"), (std::vector<std::string>{"online", "offline"}))
        << "offline published before the clean disconnect";

    // What a newcomer sees: the retained statuses.
    BrokerSubscriber late(broker.port(), "late-comer", {kPrefix.toStdString() + "/status", kPrefix.toStdString() + "/+/status"});
    ASSERT_TRUE(late.start());
    // Three messages: the publisher's own status, plus one for each of the addresses 1 and 2,
    // which the single-level wildcard + matches.
    ASSERT_TRUE(SpinUntil([&] { return late.received().size() >= 3; }));
    for (const Received& r : late.received()) {
        // A broker sets this flag on messages it had stored before the subscription, which tells
        // them from live ones.
        EXPECT_TRUE(r.retained) << r.topic;
        EXPECT_EQ(r.payload, r.topic == kPrefix.toStdString() + "/status" ? "offline" : "ok") << r.topic;
    }
}

TEST_F(BrokerTest, BrokerRestartMidStreamLosesNoRecord) {
    BrokerProcess broker(dir.path().toStdString());
    ASSERT_TRUE(broker.start()) << broker.error();
    BrokerSubscriber sub(broker.port(), "far-end", {kPrefix.toStdString() + "/1"});
    ASSERT_TRUE(sub.start());
    Client client(Plain(broker.port()));
    client.publisher.start();
    ASSERT_TRUE(SpinUntil([&] { return client.connects == 1; })) << broker.log();

    // The numbers make the outage fall inside the stream. 1200 rounds at 5 ms last about 6 s; the
    // broker goes at about seq 150 and stays away 5 s, or some 1000 rounds, so it returns near seq
    // 1150 with records still to come. Shortening the stream or lengthening the outage would end
    // the poll before the restart.
    constexpr int kCount = 1200;
    Poll poll(client.publisher, {1}, kCount, 5);
    const int& seq = poll.seq;
    ASSERT_TRUE(SpinUntil([&] { return seq >= 150; }));
    broker.stop();
    const int atStop = seq;
    // The condition never holds, so this is a wait that keeps the poll timer and the reconnect
    // attempts running; the false it returns is expected.
    SpinUntil([] { return false; }, 5000);  // the broker stays away 5 s; polling goes on
    EXPECT_GT(seq, atStop) << "records kept coming while the broker was away";
    EXPECT_GE(client.losses, 1);
    ASSERT_TRUE(broker.start()) << broker.error();
    // Longer patience than usual, as the client has to reconnect and then work off a backlog of
    // about a thousand records.
    ASSERT_TRUE(SpinUntil([&] { return seq == kCount && client.publisher.queued() == 0; }, 60000))
        << "queued " << client.publisher.queued() << "\n" << broker.log();
    ASSERT_TRUE(SpinUntil([&] {
        const auto s = SeqsOn(sub.received(), kPrefix + "/1");
        // Counts distinct seqs, because repeats would make a plain count reach the goal too early:
        // 1200 arrivals with one repeat hold only 1199 records.
        return !s.empty() && std::set<int>(s.begin(), s.end()).size() == static_cast<std::size_t>(kCount);
    }, 20000)) << "received " << SeqsOn(sub.received(), kPrefix + "/1").size();

    const std::vector<int> seqs = SeqsOn(sub.received(), kPrefix + "/1");
    // Each arrival is either the next new seq or a repeat of one seen.
    std::set<int> seen;
    int highest = 0;
    int repeats = 0;
    // Arrivals 1, 2, 3, 2, 3, 4 pass with two repeats and highest at 4. Arrivals 1, 2, 4 fail at
    // the 4, where 3 was due. Starting from 0 makes the first arrival have to be 1.
    for (int s : seqs) {
        if (seen.count(s)) {
            ++repeats;
            continue;
        }
        ASSERT_EQ(s, highest + 1) << "a seq skipped or out of order";
        highest = s;
        seen.insert(s);
    }
    EXPECT_EQ(highest, kCount);
    EXPECT_FALSE(client.failure) << client.failureMessage.toStdString();
    // Goes into the test report for information; any number of repeats passes.
    RecordProperty("repeats", repeats);
    EXPECT_TRUE(client.stop());
}

// Killed without a word, the publisher still leaves "offline" behind:
// the broker publishes the will it was given at connect.
TEST_F(BrokerTest, APublisherKilledOutrightLeavesOfflineThroughItsWill) {
    BrokerProcess broker(dir.path().toStdString());
    ASSERT_TRUE(broker.start()) << broker.error();
    BrokerSubscriber sub(broker.port(), "far-end", {kPrefix.toStdString() + "/status"});
    ASSERT_TRUE(sub.start());
    int out = -1;
    const pid_t feed = ph::e2e::SpawnPiped({MQTT_FEED, std::to_string(broker.port()), "killed-feed", kPrefix.toStdString()},
                                           false, out);
    // Has to come before the reaper is made: kill() with 0 or -1 in place of a real pid would
    // signal a whole group of processes.
    ASSERT_GT(feed, 0);
    // Reaped on every way out, a failed assertion included.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaper(&feed, [](const pid_t* pid) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
    });
    std::string said;
    char c = 0;
    pollfd p{out, POLLIN, 0};
    // Reads byte by byte up to the first newline, with poll() bounding each wait. A timeout, a
    // read error or the end of the pipe also ends the loop, so a feed that dies early fails the
    // comparison below instead of hanging the test.
    while (said.find('\n') == std::string::npos && ::poll(&p, 1, ph::e2e::kPatienceMs) == 1 && ::read(out, &c, 1) == 1)
        said += c;
    ::close(out);
    ASSERT_EQ(said, "connected\n") << broker.log();
    // "online" has to be seen, and alone, before the kill; the second message can then be only
    // what followed the publisher's death.
    ASSERT_TRUE(SpinUntil([&] { return PayloadsOn(sub.received(), kPrefix + "/status") == std::vector<std::string>{"online"}; }));
    ::kill(feed, SIGKILL);
    ASSERT_TRUE(SpinUntil([&] { return PayloadsOn(sub.received(), kPrefix + "/status").size() == 2; })) << broker.log();
    EXPECT_EQ(PayloadsOn(sub.received(), kPrefix + "/status").back(), "offline");
}

// The temporary stream is closed before the mode is set, and chmod gives exactly this mode,
// whatever the umask.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
}

TEST_F(BrokerTest, LoginWithThePasswordFileWorksWithoutItIsRefused) {
    const std::string passwd = path("passwd");
    std::string error;
    ASSERT_TRUE(RunToEnd({ph::e2e::FindProgram("mosquitto_passwd"), "-b", "-c", passwd, "logger", "right horse"}, &error))
        << error;
    BrokerProcess broker(dir.path().toStdString());
    // Only the password file is given; the empty CA, certificate and key leave the listener
    // without TLS.
    ASSERT_TRUE(broker.start({passwd, {}, {}, {}})) << broker.error();
    // The file ends in a newline, but the broker was given "right horse" without one, so this
    // login works only if LoadPassword drops the line end.
    WriteFile(path("password"), "right horse\n", 0600);
    WriteFile(path("wrong"), "wrong horse\n", 0600);

    struct Case {
        const char* what;
        const char* passwordFile;  // nullptr: none
        bool works;
    };
    for (const Case c : {Case{"password file", "password", true}, Case{"no password", nullptr, false},
                         Case{"wrong password", "wrong", false}}) {
        SCOPED_TRACE(c.what);
        // An id for each case, such as login-no-password, so that no case meets a session left by
        // another.
        BrokerSettings b = Plain(broker.port(), QStringLiteral("login-") + QString::fromLatin1(c.what).replace(' ', '-'));
        b.username = QStringLiteral("logger");
        if (c.passwordFile) {
            const PasswordLookup p = LoadPassword(QString::fromStdString(path(c.passwordFile)), std::nullopt);
            ASSERT_TRUE(p.password && p.warning.isEmpty());
            b.password = *p.password;
        }
        Client client(b);
        client.publisher.start();
        client.publisher.publishRecord(1, 1, false, Record(1, 1));
        if (c.works) {
            // A record leaves the queue when the broker has acknowledged it, so an empty queue
            // proves both login and delivery.
            ASSERT_TRUE(SpinUntil([&] { return client.publisher.queued() == 0; })) << broker.log();
            EXPECT_FALSE(client.failure);
            EXPECT_TRUE(client.stop());
        } else {
            ASSERT_TRUE(SpinUntil([&] { return client.failure.has_value(); })) << broker.log();
            // Unlike an unreachable broker, which is only a loss, a refused login is reported
            // through failed().
            EXPECT_EQ(*client.failure, Failure::LoginRefused) << client.failureMessage.toStdString();
            EXPECT_TRUE(client.failureMessage.contains(QStringLiteral("refused")));
            // Both passwords contain "horse", so one check covers the right and the wrong one.
            EXPECT_FALSE(client.failureMessage.contains(QStringLiteral("horse"))) << "the password is never shown";
        }
    }
}

TEST_F(BrokerTest, TlsVerifiesTheBrokersCertificateAndName) {
    if (ph::e2e::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    const std::string d = dir.path().toStdString();
    std::string error;
    ASSERT_TRUE(MakeCa(d, "test-ca", &error)) << error;
    ASSERT_TRUE(MakeCa(d, "other-ca", &error)) << error;
    // The certificates are made so that each bad one breaks a single rule: "stranger" has the
    // right names but another CA, "elsewhere" has the right CA but another name. "logger" is the
    // client's own.
    ASSERT_TRUE(MakeServerCert(d, "test-ca", "server", "IP:127.0.0.1,DNS:localhost", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "other-ca", "stranger", "IP:127.0.0.1,DNS:localhost", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "test-ca", "elsewhere", "DNS:elsewhere.invalid", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "test-ca", "logger", "DNS:logger.invalid", &error)) << error;

    struct Case {
        const char* what;
        const char* serverCert;
        const char* host;
        bool clientCert;  // the broker requires one, and we give ours
        bool works;
    };
    const Case cases[] = {
        {"our CA, by address", "server", "127.0.0.1", false, true},
        {"our CA, by name", "server", "localhost", false, true},
        {"our CA, with a client certificate", "server", "127.0.0.1", true, true},
        {"another CA's certificate", "stranger", "127.0.0.1", false, false},
        {"our CA, certificate for another name", "elsewhere", "127.0.0.1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case text becomes a folder name and part of the client id: "our CA, by name" turns
        // into "our-CA_-by-name".
        const QString sub = QString::fromLatin1(c.what).replace(' ', '-').replace(',', '_').replace('\'', '_');
        ASSERT_TRUE(QDir(dir.path()).mkpath(sub));
        BrokerProcess broker((dir.path() + "/" + sub).toStdString());
        const std::string cert = d + "/" + c.serverCert;
        // The broker is given test-ca in each case, also when its own certificate comes from
        // other-ca; it is the CA that signed the client certificate.
        ASSERT_TRUE(broker.start({{}, d + "/test-ca.crt", cert + ".crt", cert + ".key", c.clientCert}))
            << broker.error();
        BrokerSettings b = Plain(broker.port(), "tls-" + sub);
        b.host = QString::fromLatin1(c.host);
        b.tlsCaFile = QString::fromStdString(d + "/test-ca.crt");
        if (c.clientCert) {
            b.tlsCertFile = QString::fromStdString(d + "/logger.crt");
            b.tlsKeyFile = QString::fromStdString(d + "/logger.key");
        }
        Client client(b);
        client.publisher.start();
        client.publisher.publishRecord(1, 1, false, Record(1, 1));
        if (c.works) {
            ASSERT_TRUE(SpinUntil([&] { return client.publisher.queued() == 0; }))
                << client.failureMessage.toStdString() << broker.log();
            EXPECT_TRUE(client.stop());
        } else {
            ASSERT_TRUE(SpinUntil([&] { return client.failure.has_value(); })) << broker.log();
            EXPECT_EQ(*client.failure, Failure::TlsVerification) << client.failureMessage.toStdString();
            EXPECT_TRUE(client.failureMessage.contains(QStringLiteral("TLS verification")));
            // The check has to stop the connection before it counts as up, not after.
            EXPECT_EQ(client.connects, 0);
        }
    }
}

// `localhost` names both ::1 and 127.0.0.1 where Debian wrote /etc/hosts,
// and a broker may listen on either: the name reaches it, in plain and
// with TLS, with no loss said on the way. With nobody listening, the
// refusal is said as such (over TLS the library alone would busy-loop
// on the dead socket until the CONNECT patience ran out).
TEST_F(BrokerTest, ANameWithBothFamiliesReachesABrokerOnEither) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for an /etc/hosts of its own in a mount namespace";
    if (ph::e2e::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    const std::string hosts = ph::test::UsePrivateHosts("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n");
    // An empty string means the private hosts file is in place; otherwise the text is the reason,
    // shown with the skip.
    if (!hosts.empty()) GTEST_SKIP() << hosts;
    const std::string d = dir.path().toStdString();
    std::string error;
    ASSERT_TRUE(MakeCa(d, "test-ca", &error)) << error;
    ASSERT_TRUE(MakeServerCert(d, "test-ca", "server", "IP:127.0.0.1,IP:::1,DNS:localhost", &error)) << error;
    // The empty address is the case with nobody listening: the BrokerProcess is then made only for
    // its port and not started.
    for (const char* address : {"127.0.0.1", "::1", ""}) {
        for (const bool tls : {false, true}) {
            const std::string what = std::string(*address ? address : "nobody") + (tls ? ", TLS" : ", plain");
            SCOPED_TRACE(what);
            // Colons are replaced for the folder name and client id: "::1, TLS" becomes "661-TLS".
            QString sub = QString::fromStdString(what).replace(':', '6').replace(", ", "-");
            ASSERT_TRUE(QDir(dir.path()).mkpath(sub));
            BrokerProcess broker((dir.path() + "/" + sub).toStdString());
            BrokerConfig config;
            config.address = address;
            // The assignment replaces the whole config, so the address has to be given again as
            // the last field.
            if (tls) config = {{}, d + "/test-ca.crt", d + "/server.crt", d + "/server.key", false, address};
            if (*address) {
                ASSERT_TRUE(broker.start(config)) << broker.error();
            }
            BrokerSettings b = Plain(broker.port(), QStringLiteral("families-") + sub);
            b.host = QStringLiteral("localhost");
            if (tls) b.tlsCaFile = QString::fromStdString(d + "/test-ca.crt");
            Client client(b);
            client.publisher.start();
            client.publisher.publishRecord(1, 1, false, Record(1, 1));
            if (*address) {
                ASSERT_TRUE(SpinUntil([&] { return client.publisher.queued() == 0; }))
                    << client.lastLoss.toStdString() << broker.log();
                // A try at the family nobody listens on must not surface as a loss when the other
                // one answers.
                EXPECT_EQ(client.losses, 0) << client.lastLoss.toStdString();
            } else {
                ASSERT_TRUE(SpinUntil([&] { return client.losses > 0; }));
                EXPECT_EQ(client.lastLoss, QStringLiteral("Connection refused"));
            }
            // With nobody listening the record is still undelivered here, and stopping has to
            // finish all the same.
            EXPECT_TRUE(client.stop());
        }
    }
}

// A peer that takes the TCP connection and never says a word: the
// kernel completes the handshake for a socket that listens, and nobody
// ever reads the CONNECT.
TEST_F(BrokerTest, ABrokerThatNeverAnswersConnectIsNamedAsSuch) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    // Zeroed, so the port stays 0 and bind() picks a free one; getsockname() below reads back
    // which, in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);

    BrokerSettings b = Plain(ntohs(a.sin_port), QStringLiteral("silent-peer"));
    b.connectTimeoutSeconds = 1;
    Client client(b);
    client.publisher.start();
    client.publisher.publishRecord(1, 1, false, Record(1, 1));
    // Two losses show that the client tries again after the first timeout. With a patience of 1 s
    // each, 15 s leaves ample room for the pause between attempts.
    ASSERT_TRUE(SpinUntil([&] { return client.losses >= 2; }, 15000)) << client.lastLoss.toStdString();
    EXPECT_EQ(client.lastLoss, QStringLiteral("no answer to CONNECT within 1 s"));
    EXPECT_FALSE(client.failure) << "a silent broker is no failure: it may come to life";
    EXPECT_EQ(client.connects, 0);
    EXPECT_TRUE(client.stop());
}

// A broker that hangs with the connection up: what it never
// acknowledges is reported, and kept for when it wakes.
TEST_F(BrokerTest, ARecordAHungBrokerNeverAcknowledgesIsReported) {
    BrokerProcess broker(dir.path().toStdString());
    ASSERT_TRUE(broker.start()) << broker.error();
    PublisherOptions o;
    // Short patience, so that the missing acknowledgement is reported well within the 10 s waited
    // below.
    o.ackPatience = std::chrono::seconds(1);
    Client client(Plain(broker.port(), QStringLiteral("hung-broker")), o);
    client.publisher.start();
    ASSERT_TRUE(SpinUntil([&] { return client.connects == 1; })) << broker.log();
    // Frozen only after the connection is up; earlier, the test would meet a missing answer to
    // CONNECT instead of a missing acknowledgement.
    broker.freeze();
    client.publisher.publishRecord(1, 1, false, Record(1, 1));
    ASSERT_TRUE(SpinUntil([&] { return !client.troubles.empty(); }, 10000));
    EXPECT_TRUE(client.troubles[0].contains(QStringLiteral("not acknowledged the record of address 1, seq 1")))
        << client.troubles[0].toStdString();
    // Reporting trouble does not drop the record: it stays queued until the acknowledgement comes.
    EXPECT_EQ(client.publisher.queued(), 1u);
    broker.thaw();
    ASSERT_TRUE(SpinUntil([&] { return client.publisher.queued() == 0; })) << "delivered once it woke";
    // The record is complained of once, with no further report up to its delivery.
    EXPECT_EQ(client.troubles.size(), 1u);
    EXPECT_TRUE(client.stop());
}

// With no port set, the CA file alone moves the default from 1883 to 8883; a port that is set wins
// over both. The steps build on one object, so their order matters. The file named here need not
// exist, since only the setting counts.
TEST(BrokerSettings, DefaultPortFollowsTls) {
    BrokerSettings b;
    EXPECT_EQ(b.effectivePort(), 1883);
    b.tlsCaFile = QStringLiteral("ca.crt");
    EXPECT_EQ(b.effectivePort(), 8883);
    b.port = 18883;
    EXPECT_EQ(b.effectivePort(), 18883);
}

}  // namespace
}  // namespace ph::mqtt::test

int main(int argc, char** argv) {
    // Has to exist before a test runs: the publisher's timers and the event processing in
    // SpinUntil need an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
