// The publisher against a hand-driven transport: the acknowledged queue,
// its order across a reconnect, overflow, the status topics, discovery and
// a clean stop.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "outputs/mqtt/mqtt_names.h"
#include "outputs/mqtt/mqtt_publisher.h"
#include "fake_transport.h"

namespace ph::mqtt::test {
namespace {

const QString kPrefix = QStringLiteral("ph-sensor/bench/ttyUSB0");

// The spaces and the "7.00" matter: parsing and writing the object again would change these bytes,
// so comparing a payload with Record() shows that it was passed on untouched.
QByteArray Record(int address, int seq) {
    return QStringLiteral(R"({"address": %1, "seq": %2, "ph": 7.00})").arg(address).arg(seq).toUtf8();
}

// The seqs of the records handed over on P/N, in order.
std::vector<int> Seqs(const std::vector<FakeTransport::Sent>& sent) {
    // A payload that is no JSON object, or has no seq, comes out as 0. The tests count from 1, so
    // such a message shows up in the comparison.
    std::vector<int> out;
    for (const auto& s : sent) out.push_back(QJsonDocument::fromJson(s.message.payload)[QStringLiteral("seq")].toInt());
    return out;
}

// Anywhere in a JSON value, however deep.
bool EmptyStringIn(const QJsonValue& v) {
    // Numbers, booleans and null fall through to false; an empty array or object holds no string
    // and is false too.
    if (v.isString()) return v.toString().isEmpty();
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            if (EmptyStringIn(e)) return true;
    }
    if (v.isObject()) {
        // The loop runs over the object's values, not its keys, so an empty key would go
        // unnoticed.
        for (const QJsonValue& e : v.toObject())
            if (EmptyStringIn(e)) return true;
    }
    return false;
}

// Builds a started publisher on a transport that is still down; a test calls bringUp() when it
// wants the connection. Because start() runs in the constructor, slots that a test connects
// afterwards see only what is emitted from then on.
struct Fixture {
    explicit Fixture(PublisherOptions o = {}) : publisher(transport, Configure(std::move(o))) { publisher.start(); }
    static PublisherOptions Configure(PublisherOptions o) {
        // Only empty fields are filled in, so a test can set its own prefix or client id. The
        // discovery topics expected below contain this default client id.
        if (o.topicPrefix.isEmpty()) o.topicPrefix = kPrefix;
        if (o.clientId.isEmpty()) o.clientId = QStringLiteral("ph-sensor-bench-ttyUSB0");
        return o;
    }
    // Both ends are included: feed(1, 1, 3) publishes seqs 1, 2 and 3, and a from above to
    // publishes nothing.
    void feed(int address, int from, int to, bool failed = false) {
        for (int seq = from; seq <= to; ++seq) publisher.publishRecord(address, seq, failed, Record(address, seq));
    }
    // Declared before the publisher, which is constructed with it: members are built in this order
    // and destroyed in reverse, so the transport outlives its user.
    FakeTransport transport;
    MqttPublisher publisher;
};

TEST(MqttPublisher, WillIsSetBeforeConnectingAndOnlineFollowsEveryConnect) {
    Fixture f;
    EXPECT_TRUE(f.transport.started);
    // The will travels inside the MQTT CONNECT packet, so one set after the start could miss the
    // first connection.
    EXPECT_FALSE(f.transport.willSetAfterStart);
    EXPECT_EQ(f.transport.will.topic, kPrefix + "/status");
    EXPECT_EQ(f.transport.will.payload, "offline");
    EXPECT_TRUE(f.transport.will.retain);
    EXPECT_EQ(f.transport.will.qos, 1);
    f.transport.bringUp();
    f.transport.drop();
    f.transport.bringUp();
    const auto status = f.transport.on(kPrefix + "/status");
    // Two connects, two messages. The drop between them adds none, because announcing a lost
    // client is the broker's job, through the will.
    ASSERT_EQ(status.size(), 2u);
    for (const auto& s : status) {
        EXPECT_EQ(s.message.payload, "online");
        EXPECT_TRUE(s.message.retain);
    }
}

TEST(MqttPublisher, RecordLeavesOnlyOnItsAckAndUnackedOnesGoAgainInOrder) {
    Fixture f;
    f.feed(1, 1, 3);
    EXPECT_TRUE(f.transport.sent.empty()) << "nothing handed over before the broker is there";
    EXPECT_EQ(f.publisher.queued(), 3u);

    f.transport.bringUp();
    // A copy of what has been sent so far; its mids are used again below, after the reconnect.
    auto first = f.transport.on(kPrefix + "/1");
    EXPECT_EQ(Seqs(first), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(first[0].message.qos, 1);
    EXPECT_FALSE(first[0].message.retain);
    EXPECT_EQ(first[0].message.payload, Record(1, 1)) << "the record's JSON as it is";

    f.transport.ack(first[1].mid);  // 2 lands, 1 and 3 are still out
    EXPECT_EQ(f.publisher.queued(), 2u);
    f.transport.drop();
    f.feed(1, 4, 4);
    f.transport.bringUp();
    auto all = f.transport.on(kPrefix + "/1");
    // The first three are the first connection's. After the ack of 2 the queue held 1 and 3, then
    // 4 joined it, and the reconnect sends all three from the oldest on.
    EXPECT_EQ(Seqs(all), (std::vector<int>{1, 2, 3, 1, 3, 4}));

    f.transport.ack(first[0].mid);  // a late ack from before the drop
    EXPECT_EQ(f.publisher.queued(), 3u) << "acks of the old connection count for nothing";
    // Starts at index 3 to skip the three sends of the first connection and acknowledge the
    // repeats of 1 and 3 and the first sending of 4.
    for (std::size_t i = 3; i < all.size(); ++i) f.transport.ack(all[i].mid);
    EXPECT_EQ(f.publisher.queued(), 0u);
}

TEST(MqttPublisher, InFlightIsBoundedAndAnAckLetsTheNextGo) {
    Fixture f;
    f.transport.bringUp();
    // Five more than the window holds. They stay in the queue until acknowledgements make room.
    f.feed(1, 1, MqttTransport::kMaxInFlight + 5);
    auto sent = f.transport.on(kPrefix + "/1");
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(MqttTransport::kMaxInFlight));
    f.transport.ack(sent[0].mid);
    sent = f.transport.on(kPrefix + "/1");
    // One ack frees one place: had two records gone out, the last seq would be kMaxInFlight + 2.
    EXPECT_EQ(Seqs(sent).back(), MqttTransport::kMaxInFlight + 1);
}

TEST(MqttPublisher, OverflowDropsTheOldestAndCountsThem) {
    PublisherOptions o;
    o.queueLimit = 5;
    o.qos = 0;
    Fixture f(o);
    std::vector<std::uint64_t> reported;
    // The signal carries the running total, not the number lost this time. The lambda is called
    // directly during the emit, so the vector is complete when feed() returns.
    QObject::connect(&f.publisher, &MqttPublisher::recordsDropped, [&](std::uint64_t n) { reported.push_back(n); });
    // With room for 5, records 6, 7 and 8 push out 1, 2 and 3 in turn, which leaves 4 to 8. All
    // this happens while the transport is down, so nothing has left the queue by being sent.
    f.feed(1, 1, 8);
    EXPECT_EQ(f.publisher.queued(), 5u);
    EXPECT_EQ(f.publisher.dropped(), 3u);
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 2, 3}));
    f.transport.bringUp();
    const auto sent = f.transport.on(kPrefix + "/1");
    EXPECT_EQ(Seqs(sent), (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(sent[0].message.qos, 0);
}

TEST(MqttPublisher, SensorStatusTurnsNotAnsweringAfterKFailuresAndOkOnTheNextReply) {
    struct Step {
        bool failed;
        const char* status;  // published after this record, or nullptr
    };
    // With failAfter at 3, the failures of records 2 and 3 are wiped out by the reply in record 4;
    // without that reset the status would turn at record 5 instead of 7. Record 8 fails as well
    // but repeats nothing, and record 9 turns the status back with a single reply.
    const Step steps[] = {{false, "ok"},          {true, nullptr}, {true, nullptr}, {false, nullptr},
                          {true, nullptr},        {true, nullptr}, {true, "not-answering"},
                          {true, nullptr},        {false, "ok"},   {false, nullptr}};
    PublisherOptions o;
    o.failAfter = 3;
    Fixture f(o);
    f.transport.bringUp();
    const QString topic = kPrefix + "/2/status";
    std::size_t seen = 0;
    int seq = 0;
    for (const Step& s : steps) {
        ++seq;
        SCOPED_TRACE("record " + std::to_string(seq));
        f.publisher.publishRecord(2, static_cast<std::uint64_t>(seq), s.failed, Record(2, seq));
        const auto status = f.transport.on(topic);
        // The total is compared, not just the newest message, so a status published twice or at
        // the wrong record fails at that very step.
        ASSERT_EQ(status.size(), seen + (s.status ? 1 : 0));
        if (s.status) {
            EXPECT_EQ(status.back().message.payload, s.status);
            EXPECT_TRUE(status.back().message.retain);
            seen = status.size();
        }
    }
    EXPECT_TRUE(f.transport.on(kPrefix + "/1/status").empty()) << "other addresses untouched";

    // A change made while away is published on the next connect.
    f.transport.drop();
    // Three failures in a row reach the limit while nothing can be sent. The last status before
    // the drop was "ok", so the check below can only pass if the change was remembered.
    f.feed(2, 11, 13, true);
    f.transport.bringUp();
    EXPECT_EQ(f.transport.on(topic).back().message.payload, "not-answering");
}

TEST(MqttPublisher, DiscoveryAnnouncesEachValueOfEachAddressOnTheTopicsInUse) {
    PublisherOptions o;
    o.haDiscovery = true;
    // No record is fed in this test: the configurations come from this list, as soon as the
    // connection is up.
    o.addresses = {1, 5};
    Fixture f(o);
    f.transport.bringUp();
    int configs = 0;
    for (const auto& s : f.transport.sent) {
        if (!s.message.topic.startsWith(QStringLiteral("homeassistant/"))) continue;
        ++configs;
        SCOPED_TRACE(s.message.topic.toStdString());
        EXPECT_TRUE(s.message.retain);
        EXPECT_TRUE(s.message.topic.endsWith(QStringLiteral("/config")));
        const QJsonObject c = QJsonDocument::fromJson(s.message.payload).object();
        const QString state = c[QStringLiteral("state_topic")].toString();
        ASSERT_TRUE(state == kPrefix + "/1" || state == kPrefix + "/5") << state.toStdString();
        const QJsonArray availability = c[QStringLiteral("availability")].toArray();
        // Two entries, because a value can be missing for two reasons: the publisher is away, or
        // this one sensor does not answer.
        ASSERT_EQ(availability.size(), 2);
        EXPECT_EQ(availability[0][QStringLiteral("topic")].toString(), kPrefix + "/status");
        EXPECT_EQ(availability[1][QStringLiteral("topic")].toString(), state + "/status");
        EXPECT_EQ(availability[1][QStringLiteral("payload_available")].toString(), "ok");
        EXPECT_EQ(availability[1][QStringLiteral("payload_not_available")].toString(), "not-answering");
        // The fourth topic level is the address, an underscore and the field. For "1_raw_voltage",
        // taking everything from the second part on drops the "1" and keeps "raw_voltage" whole,
        // its own underscore included.
        const QString field = s.message.topic.section(QLatin1Char('/'), 3, 3).section(QLatin1Char('_'), 1);
        EXPECT_TRUE(field == "ph" || field == "raw_voltage" || field == "analysis_voltage") << field.toStdString();
        EXPECT_TRUE(c[QStringLiteral("value_template")].toString().contains("value_json." + field));
        EXPECT_TRUE(c[QStringLiteral("unique_id")].toString().endsWith(field));
        EXPECT_EQ(c[QStringLiteral("state_class")].toString(), "measurement");
        // Home Assistant's pH class takes no unit.
        EXPECT_EQ(c[QStringLiteral("device_class")].toString(), field == "ph" ? "ph" : "");
        EXPECT_FALSE(c.contains(QStringLiteral("unit_of_measurement")));
        const QJsonObject device = c[QStringLiteral("device")].toObject();
        EXPECT_EQ(device[QStringLiteral("manufacturer")].toString(), "ph-sensor-tool");
        EXPECT_FALSE(device[QStringLiteral("model")].toString().isEmpty());
        EXPECT_EQ(device[QStringLiteral("sw_version")].toString(), PH_SENSOR_TOOL_VERSION);
        EXPECT_FALSE(EmptyStringIn(c)) << s.message.payload.toStdString();
    }
    // Two addresses with three values each. The count also guards the loop above, which would pass
    // without checking anything if no configuration were sent.
    EXPECT_EQ(configs, 6);

    // Default options leave discovery off, so a connect must put nothing under the discovery
    // prefix.
    Fixture off;
    off.transport.bringUp();
    for (const auto& s : off.transport.sent) EXPECT_FALSE(s.message.topic.startsWith(QStringLiteral("homeassistant/")));
}

// With an alarm band: the state retained on P/N/alarm once per change
// and again after a reconnect, a problem sensor for it that knows
// "unknown", and every value expiring once the records stop.
TEST(MqttPublisher, AlarmTopicAndItsDiscovery) {
    PublisherOptions o;
    o.haDiscovery = true;
    o.addresses = {2};
    o.alarm = true;
    o.expireAfterS = 40;
    Fixture f(o);
    f.publisher.publishAlarm(2, "unknown");  // while away: only remembered
    f.transport.bringUp();
    const QString topic = kPrefix + "/2/alarm";
    // The state is already "unknown" from before the connect. Of these six calls the second "ok"
    // and the second "high" change nothing, so four messages follow the one sent on connecting,
    // five in all.
    for (const char* state : {"ok", "ok", "high", "high", "ok", "unknown"}) f.publisher.publishAlarm(2, state);
    std::vector<QByteArray> got;
    for (const auto& s : f.transport.on(topic)) {
        EXPECT_TRUE(s.message.retain);
        got.push_back(s.message.payload);
    }
    EXPECT_EQ(got, (std::vector<QByteArray>{"unknown", "ok", "high", "ok", "unknown"}));
    f.transport.drop();
    f.transport.bringUp();
    // The reconnect adds exactly one message, the latest state, and not the history of changes.
    EXPECT_EQ(f.transport.on(topic).size(), got.size() + 1);
    EXPECT_EQ(f.transport.on(topic).back().message.payload, "unknown");

    int values = 0;
    int problems = 0;
    for (const auto& s : f.transport.sent) {
        if (!s.message.topic.startsWith(QStringLiteral("homeassistant/"))) continue;
        const QJsonObject c = QJsonDocument::fromJson(s.message.payload).object();
        // The three measured values are plain sensors and carry the expiry; what is left after
        // this branch must be the alarm's binary sensor.
        if (s.message.topic.startsWith(QStringLiteral("homeassistant/sensor/"))) {
            ++values;
            EXPECT_EQ(c[QStringLiteral("expire_after")].toInt(), 40) << s.message.topic.toStdString();
            continue;
        }
        ++problems;
        EXPECT_TRUE(s.message.topic.startsWith(QStringLiteral("homeassistant/binary_sensor/")));
        EXPECT_TRUE(s.message.topic.endsWith(QStringLiteral("/2_alarm/config"))) << s.message.topic.toStdString();
        EXPECT_EQ(c[QStringLiteral("state_topic")].toString(), topic);
        EXPECT_EQ(c[QStringLiteral("device_class")].toString(), "problem");
        // Home Assistant takes "None" from the template of an MQTT binary sensor as state unknown,
        // so the alarm need not claim "on" or "off" when there is no verdict.
        EXPECT_TRUE(c[QStringLiteral("value_template")].toString().contains(QStringLiteral("'None'")));
    }
    EXPECT_EQ(values, 6);  // three values, on each of the two connects
    // One alarm sensor, announced on both connects.
    EXPECT_EQ(problems, 2);
}

// With the calibrations watched: P/N/calibration retained once per change,
// a timestamp sensor and a problem sensor that read it, unknown included.
TEST(MqttPublisher, CalibrationTopicAndItsDiscovery) {
    PublisherOptions o;
    o.haDiscovery = true;
    o.addresses = {3};
    o.calibration = true;
    Fixture f(o);
    f.transport.bringUp();
    const QByteArray unknown = R"({"time": null, "due_at": null, "state": "unknown", "verdict": null})";
    const QByteArray known =
        R"({"time": "2026-03-01T08:00:00.000+00:00", "due_at": "2026-03-15T08:00:00.000+00:00", "state": "ok", "verdict": "good"})";
    // Each payload is offered twice and must go out once, so four calls make two messages.
    for (const QByteArray& j : {unknown, unknown, known, known}) f.publisher.publishCalibration(3, j);
    const auto sent = f.transport.on(kPrefix + "/3/calibration");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].message.retain);
    EXPECT_EQ(sent[1].message.payload, known);

    // Keyed by topic, so that the two configurations can be looked up whatever order they were
    // sent in.
    std::map<QString, QJsonObject> configs;
    for (const auto& s : f.transport.sent) {
        // Both conditions are needed: the state topic P/3/calibration contains the word too, and
        // the value sensors share the discovery prefix.
        if (s.message.topic.contains(QStringLiteral("calibration"))
            && s.message.topic.startsWith(QStringLiteral("homeassistant/")))
            configs[s.message.topic] = QJsonDocument::fromJson(s.message.payload).object();
    }
    ASSERT_EQ(configs.size(), 2u);
    // A topic that was not sent would yield an empty object here, and the checks on its fields
    // would then fail.
    const QJsonObject last = configs[QStringLiteral("homeassistant/sensor/ph-sensor-bench-ttyUSB0/3_last_calibration/config")];
    EXPECT_EQ(last[QStringLiteral("device_class")].toString(), "timestamp");
    EXPECT_EQ(last[QStringLiteral("state_topic")].toString(), kPrefix + "/3/calibration");
    const QJsonObject due =
        configs[QStringLiteral("homeassistant/binary_sensor/ph-sensor-bench-ttyUSB0/3_calibration_due/config")];
    EXPECT_EQ(due[QStringLiteral("device_class")].toString(), "problem");
    EXPECT_TRUE(due[QStringLiteral("value_template")].toString().contains(QStringLiteral("'overdue'")));
}

// Home Assistant's birth message brings the configurations back, for a
// broker that lost them while Home Assistant restarted; a replayed
// (retained) birth, a death or another topic does not.
TEST(MqttPublisher, HomeAssistantOnlineBringsTheConfigurationsBack) {
    PublisherOptions o;
    o.haDiscovery = true;
    o.haPrefix = QStringLiteral("dash");
    o.addresses = {1, 5};
    Fixture f(o);
    f.transport.bringUp();
    EXPECT_EQ(f.transport.subscriptions, std::vector<QString>{"dash/status"});
    // Counts over everything sent since the start, so the expected numbers grow by 6 for each full
    // announcement: two addresses with three values.
    auto configs = [&] {
        int n = 0;
        for (const auto& s : f.transport.sent) n += s.message.topic.startsWith(QStringLiteral("dash/sensor/"));
        return n;
    };
    ASSERT_EQ(configs(), 6);
    struct Step {
        const char* topic;
        const char* payload;
        bool retained;
        int after;
    };
    // The first three steps must leave the count at 6. The last two are the same live birth
    // message twice, and both are answered (12, then 18): a repeat is not taken for a duplicate,
    // since Home Assistant may have restarted again.
    const Step steps[] = {
        {"dash/status", "online", true, 6},  {"dash/status", "offline", false, 6},
        {"other/status", "online", false, 6}, {"dash/status", "online", false, 12},
        {"dash/status", "online", false, 18},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.topic) + " " + s.payload + (s.retained ? " retained" : ""));
        f.transport.deliver(QString::fromLatin1(s.topic), s.payload, s.retained);
        EXPECT_EQ(configs(), s.after);
    }
    f.transport.drop();
    f.transport.bringUp();
    // The list keeps the requests of both connections, so 2 means one on each connect.
    EXPECT_EQ(f.transport.subscriptions.size(), 2u) << "asked again on every connect";

    Fixture off;
    off.transport.bringUp();
    EXPECT_TRUE(off.transport.subscriptions.empty()) << "no discovery, no subscription";
}

// What the library refuses is never lost in silence: refused records end
// the run, since none of them could ever be sent; a refused status is
// reported and the records go on.
TEST(MqttPublisher, RefusedPublishesAreReportedAndRefusedRecordsEndTheRun) {
    Fixture f;
    std::vector<std::pair<Failure, QString>> failures;
    std::vector<QString> troubles;
    QObject::connect(&f.publisher, &MqttPublisher::failed,
                     [&](Failure k, const QString& m) { failures.push_back({k, m}); });
    QObject::connect(&f.publisher, &MqttPublisher::trouble, [&](const QString& m) { troubles.push_back(m); });
    // Set before bringUp(), because the "online" status goes out during the connect and has to be
    // refused there.
    f.transport.refusedTopics = {kPrefix + "/status", kPrefix + "/2"};
    f.transport.bringUp();
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_TRUE(troubles[0].contains(kPrefix + "/status")) << troubles[0].toStdString();
    // Address 1 is not among the refused topics, so its records show that the publisher is still
    // working after the refused status.
    f.feed(1, 1, 2);
    EXPECT_EQ(f.transport.on(kPrefix + "/1").size(), 2u) << "a refused status stops no record";
    EXPECT_TRUE(failures.empty());

    // All three records are for the refused topic. The run is over with the first refusal, so one
    // failure is reported, and it names the topic and carries the library's reason.
    f.feed(2, 1, 3);
    ASSERT_EQ(failures.size(), 1u) << "once, not once per record";
    EXPECT_EQ(failures[0].first, Failure::PublishRefused);
    EXPECT_TRUE(failures[0].second.contains(kPrefix + "/2")) << failures[0].second.toStdString();
    EXPECT_TRUE(failures[0].second.contains("refused by the test"));
}

TEST(MqttPublisher, ARecordTheBrokerNeverAcknowledgesIsReportedOnce) {
    PublisherOptions o;
    o.ackPatience = std::chrono::seconds(20);
    Fixture f(o);
    std::vector<QString> troubles;
    QObject::connect(&f.publisher, &MqttPublisher::trouble, [&](const QString& m) { troubles.push_back(m); });
    f.transport.bringUp();
    // The checks are handed their time, so no real waiting is needed. t0 is taken just before the
    // records go out; with a patience of 20 s, 10 s lies well within it and 25 s well beyond,
    // whatever the feeding itself takes.
    const auto t0 = std::chrono::steady_clock::now();
    f.feed(1, 1, 2);
    f.publisher.checkAcknowledgements(t0 + std::chrono::seconds(10));
    EXPECT_TRUE(troubles.empty()) << "within its patience";
    f.publisher.checkAcknowledgements(t0 + std::chrono::seconds(25));
    // Both records have been waiting for longer than the patience by now, yet just the oldest one
    // is reported.
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_TRUE(troubles[0].contains("address 1, seq 1")) << troubles[0].toStdString();
    f.publisher.checkAcknowledgements(t0 + std::chrono::seconds(30));
    EXPECT_EQ(troubles.size(), 1u) << "said once per record";
    EXPECT_EQ(f.publisher.queued(), 2u) << "and kept";
    f.transport.ack(f.transport.on(kPrefix + "/1")[0].mid);
    // With seq 1 acknowledged, seq 2 is the oldest one waiting and is long overdue, so it gets its
    // own report at the next check.
    f.publisher.checkAcknowledgements(t0 + std::chrono::seconds(31));
    ASSERT_EQ(troubles.size(), 2u);
    EXPECT_TRUE(troubles[1].contains("seq 2")) << troubles[1].toStdString();
}

TEST(MqttPublisher, StopPublishesOfflineThenDisconnectsCleanly) {
    Fixture f;
    std::vector<std::size_t> stopped;
    QObject::connect(&f.publisher, &MqttPublisher::stopped, [&](std::size_t unsent) { stopped.push_back(unsent); });
    f.transport.bringUp();
    f.publisher.stop();
    const auto status = f.transport.on(kPrefix + "/status");
    // The "online" of the connect and the "offline" of the stop. The publisher says it itself,
    // because a broker discards the will on a clean disconnect.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status.back().message.payload, "offline");
    EXPECT_TRUE(status.back().message.retain);
    EXPECT_EQ(f.transport.disconnects, 0) << "offline must reach the broker before the disconnect";
    f.transport.ack(status.back().mid);
    EXPECT_EQ(f.transport.disconnects, 1);
    // Told once, after the acknowledgement, with 0 records left behind.
    EXPECT_EQ(stopped, std::vector<std::size_t>{0});

    // Away from the broker, a stop waits for the attempt under way: a
    // failed one ends it at once, with the records unsent...
    Fixture away;
    // Adds to the same vector as the first fixture, which is why the later checks look at its last
    // element.
    QObject::connect(&away.publisher, &MqttPublisher::stopped, [&](std::size_t unsent) { stopped.push_back(unsent); });
    away.feed(1, 1, 2);
    away.publisher.stop();
    EXPECT_EQ(away.transport.disconnects, 0);
    // Here the transport has never been up, so drop() stands for a connection attempt that failed.
    away.transport.drop();
    EXPECT_EQ(away.transport.disconnects, 1);
    EXPECT_EQ(stopped.back(), 2u);

    // ...a refusal ends it too, and is reported...
    Fixture refused;
    int failures = 0;
    QObject::connect(&refused.publisher, &MqttPublisher::failed, [&](Failure, const QString&) { ++failures; });
    refused.feed(1, 1, 1);
    refused.publisher.stop();
    // Emitted by hand on the transport's behalf; the publisher has to pass the failure on and
    // still finish the stop.
    emit refused.transport.failed(Failure::TlsVerification, QStringLiteral("certificate verify failed"));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(refused.transport.disconnects, 1);

    // ...and one that succeeds lets the queue land before "offline".
    Fixture late;
    QObject::connect(&late.publisher, &MqttPublisher::stopped, [&](std::size_t unsent) { stopped.push_back(unsent); });
    late.feed(1, 1, 2);
    late.publisher.stop();
    late.transport.bringUp();
    const auto records = late.transport.on(kPrefix + "/1");
    ASSERT_EQ(Seqs(records), (std::vector<int>{1, 2}));
    // Empty also means that no "online" was published: a connection made while stopping serves
    // just to empty the queue and say goodbye.
    EXPECT_TRUE(late.transport.on(kPrefix + "/status").empty()) << "offline waits for the records";
    // Both acknowledgements are needed before "offline" goes out, and its own acknowledgement,
    // further down, is what leads to the disconnect.
    for (const auto& r : records) late.transport.ack(r.mid);
    const auto last = late.transport.on(kPrefix + "/status");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].message.payload, "offline");
    late.transport.ack(last[0].mid);
    EXPECT_EQ(late.transport.disconnects, 1);
    EXPECT_EQ(stopped.back(), 0u);
}

TEST(MqttNames, DefaultsNameTheHostAndThePortsBaseName) {
    // Only the last part of the port's path is used, since its slashes would otherwise add topic
    // levels.
    EXPECT_EQ(DefaultTopicPrefix("plant-7", "/dev/serial/by-id/usb-0403_6001-if00-port0"),
              "ph-sensor/plant-7/usb-0403_6001-if00-port0");
    EXPECT_EQ(DefaultClientId("plant-7", "/dev/ttyUSB0"), "ph-sensor-plant-7-ttyUSB0");
    EXPECT_EQ(SensorStatusTopic("P", 5), "P/5/status");
}

// No wildcard inside a level; and where replacing one changed the name,
// a hash of the original keeps names apart that would otherwise collide,
// the same on every run.
TEST(MqttNames, SanitisedNamesThatWouldCollideStayApart) {
    // The '+' becomes '_' and a suffix made from the original name follows. The exact digits are
    // expected on purpose: a different hash would move the default topics, and whoever subscribes
    // to them would stop receiving.
    EXPECT_EQ(DefaultTopicPrefix("a+b", "COM3"), "ph-sensor/a_b-98c425/COM3");
    EXPECT_EQ(DefaultTopicPrefix("host", "/dev/odd#name"), "ph-sensor/host/odd_name-7308c4");
    EXPECT_EQ(DefaultTopicPrefix("a_b", "COM3"), "ph-sensor/a_b/COM3") << "a name left as it was gets no suffix";
    // Without the suffix all four hosts would read "a_b", and the programs on them would share
    // topics and a client id. A broker closes the older connection when a second client arrives
    // with the same id.
    const QString prefixes[] = {DefaultTopicPrefix("a+b", "COM3"), DefaultTopicPrefix("a#b", "COM3"),
                                DefaultTopicPrefix("a_b", "COM3"), DefaultTopicPrefix("a/b", "COM3")};
    const QString ids[] = {DefaultClientId("a+b", "COM3"), DefaultClientId("a#b", "COM3"),
                           DefaultClientId("a_b", "COM3"), DefaultClientId("a/b", "COM3")};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            EXPECT_NE(prefixes[i], prefixes[j]);
            EXPECT_NE(ids[i], ids[j]);
        }
    }
}

TEST(MqttNames, PrefixesAndClientIdsThatNoBrokerTakesAreNamed) {
    struct Case {
        // A std::string with its own length, so that a prefix can hold a NUL or bytes that are not
        // valid UTF-8.
        std::string prefix;
        const char* says;  // nullptr: fine
    };
    // Levels are counted from 1, and a slash at the end opens an empty one, so "a/" fails at level
    // 2. MQTT stores a string's length in two bytes, at most 65535: with 11 bytes kept for what is
    // appended, 65524 + 11 just fits and 65525 + 11 is one too many.
    const Case cases[] = {
        {"plant/line-a", nullptr},
        {"$SYS/x", "'$'"},
        {"plant/$x", nullptr},  // only the first level is the broker's
        {"#", "wildcard"},
        {"x/+/y", "level 2"},
        {"a/b+c", "wildcard"},
        {"a//b", "level 2 is empty"},
        {"/a", "level 1 is empty"},
        {"a/", "level 2 is empty"},
        {"", "empty"},
        {std::string("a\0b", 3), "NUL"},
        {"caf\xc3", "UTF-8"},
        {"\xed\xa0\x80", "UTF-8"},  // a surrogate
        {std::string(65535 - 11, 'a'), nullptr},
        {std::string(65535 - 10, 'a'), "too long"},
    };
    for (const Case& c : cases) {
        // Cut to 20 bytes, so that the two very long prefixes do not flood the output of a failing
        // run.
        SCOPED_TRACE(c.prefix.substr(0, 20));
        // An empty result means the prefix is usable; otherwise the text says what is wrong, and
        // the table looks for a telling part of it.
        const std::string p = TopicPrefixProblem(c.prefix, 11);
        if (c.says) {
            EXPECT_NE(p.find(c.says), std::string::npos) << p;
        } else {
            EXPECT_EQ(p, "");
        }
    }
    EXPECT_EQ(ClientIdProblem("ph-sensor-host-ttyUSB0"), "");
    EXPECT_NE(ClientIdProblem(""), "");
    // The same two-byte limit, but nothing is appended to a client id, so all 65535 bytes may be
    // used and 65536 is the first length refused.
    EXPECT_NE(ClientIdProblem(std::string(65536, 'x')).find("too long"), std::string::npos);
    EXPECT_EQ(ClientIdProblem(std::string(65535, 'x')), "");
}

}  // namespace
}  // namespace ph::mqtt::test
