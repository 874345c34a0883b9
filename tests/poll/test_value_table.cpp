// A value more in the table of measured values, put in force by the test,
// reaches every output with no other change: the data query reads its
// register, and the records (text, csv, json, through the line sink), the
// broker's record and Home Assistant configurations, /metrics and the
// page's status all carry it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "outputs/http/history_store.h"
#include "outputs/http/http_views.h"
#include "outputs/line_sink.h"
#include "outputs/mqtt/ha_discovery.h"
#include "poll/line_timing.h"
#include "protocol/crc16.h"

namespace ph::cli {
namespace {

// Copies the sensor's own rows and appends a fourth, so the three known values keep their places
// and the new one comes last in each output below. In {3, true, 1} the 3 is the register, true
// reads it as a signed number and 1 is the count of decimals: a raw 215 is written 21.5.
ValueTable WithTemperature() {
    ValueTable t = SensorValues();
    // The degree sign is spelled as its two UTF-8 bytes, and the literal is split before the C. C
    // is a hex digit, so "\xb0C" in one piece would be read as a single, too large escape.
    t.push_back({{3, true, 1}, "temperature", "\xc2\xb0" "C", "temperature", "temperature", "temperature",
                 "ph_sensor_temperature", "The last good temperature (\xc2\xb0" "C).", "Temperature (\xc2\xb0" "C)"});
    return t;
}

// Completes a reply body with its check, low byte first as MODBUS RTU sends it. Without a matching
// check the decoder would have no valid frame to work on.
std::vector<std::uint8_t> Reply(std::vector<std::uint8_t> body) {
    const std::uint16_t crc = Crc16Value(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xff));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// Reads the whole file as text. A file that cannot be opened gives an empty string, which then
// fails the comparison with the wanted text.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OneValueMore : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // The 345 at the end are milliseconds; they must show up as .345 in each record's time.
        // SetUp fixes the zone to UTC, which gives the +00:00 whatever the machine's own setting
        // is.
        r.time = WallClock::time_point(std::chrono::milliseconds(1777889472345LL));
        r.address = 1;
        r.run = "ab12";
        r.seq = 1;
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    // Built with the fixture, so the longer table is in force before SetUp and through the whole
    // test body. It goes away with the fixture; the plain test below counts on the sensor's own
    // three rows.
    ValueTableInForce table{WithTemperature()};
    Record r;
};

TEST_F(OneValueMore, TheQueryReadsItAndEveryOutputCarriesIt) {
    // The frame: four registers asked, the fourth decoded by its row.
    EXPECT_EQ(DataQueryFields(1).dataLength, 4);
    // The call with the speed alone must take its register count from the table, here 4. The next
    // check shows that the count matters at all: four registers take longer on the line than
    // three.
    EXPECT_EQ(DataQueryWireTime(9600), ph::DataQueryWireTime(9600, 4));
    EXPECT_GT(ph::DataQueryWireTime(9600, 4), ph::DataQueryWireTime(9600, 3));
    // The 0x08 counts data bytes, two for each of four registers, high byte first: 02BC is 700,
    // FF9C is -100 as a signed number, 000A is 10 and 00D7 is 215.
    const auto m = DecodeMeasurement(Reply({0x01, 0x03, 0x08, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x00, 0xD7}));
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, Measurement::Of({700, -100, 10, 215}));
    // From here on the same record feeds every output, so they all have to agree on these four
    // values.
    r.values = m;

    // The records, as the line sink writes them to a file.
    const std::string dir = ::testing::TempDir();
    // The csv error column stays last, behind the new value, and is empty for a good reading,
    // hence the closing comma. The text form pads names to the longest one, analysis_voltage with
    // 16 letters, so a longer field name would shift each line.
    const struct {
        OutputFormat format;
        const char* name;
        std::string want;
    } forms[] = {
        {OutputFormat::Json, "json",
         "{\"time\": \"2026-05-04T10:11:12.345+00:00\", \"address\": 1, \"run\": \"ab12\", \"seq\": 1, \"ph\": 7.00, "
         "\"raw_voltage\": -100, \"analysis_voltage\": 10, \"temperature\": 21.5}\n"},
        {OutputFormat::Csv, "csv",
         "time,address,run,seq,ph,raw_voltage,analysis_voltage,temperature,error\n"
         "2026-05-04T10:11:12.345+00:00,1,ab12,1,7.00,-100,10,21.5,\n"},
        {OutputFormat::Text, "text",
         "time             2026-05-04T10:11:12.345+00:00\naddress          1\nrun              ab12\n"
         "seq              1\nph               7.00\nraw_voltage      -100\nanalysis_voltage 10\n"
         "temperature      21.5\n\n"},
    };
    for (const auto& f : forms) {
        const std::string path = dir + "/one-value-more." + f.name;
        // Clears what an earlier run may have left, so the text compared comes from this write
        // alone.
        std::remove(path.c_str());
        std::string error;
        {
            // The inner block ends the sink's life before the file is read back, so anything
            // written on closing is already there.
            auto sink = LineSink::Open(path, f.format, error);
            ASSERT_TRUE(sink) << error;
            ASSERT_TRUE(sink->write(r));
        }
        EXPECT_EQ(Slurp(path), f.want) << f.name;
        std::remove(path.c_str());
    }

    // The broker: the record it publishes, and a configuration more.
    EXPECT_NE(RecordJson(r).find("\"temperature\": 21.5}"), std::string::npos);
    const auto configs = mqtt::DiscoveryMessages({"homeassistant", "ph-sensor/h/p", "node"}, 1);
    // An ASSERT, because configs[3] is read next and a shorter list would be indexed past its end.
    ASSERT_EQ(configs.size(), 4u);
    EXPECT_EQ(configs[3].topic.toStdString(), "homeassistant/sensor/node/1_temperature/config");
    const QJsonObject c = QJsonDocument::fromJson(configs[3].payload).object();
    EXPECT_EQ(c.value("name").toString().toStdString(), "temperature");
    EXPECT_EQ(c.value("unique_id").toString().toStdString(), "node_1_temperature");
    EXPECT_EQ(c.value("device_class").toString().toStdString(), "temperature");
    EXPECT_EQ(c.value("suggested_display_precision").toInt(), 1);
    // A record without a temperature leaves the entity at its previous state instead of making the
    // template fail.
    EXPECT_EQ(c.value("value_template").toString().toStdString(),
              "{{ value_json.temperature if value_json.temperature is defined else this.state }}");
    EXPECT_EQ(c.value("state_topic").toString().toStdString(), "ph-sensor/h/p/1");

    // The page's status and the metrics.
    http::HistoryStore store({1}, "ab12", {});
    // The reading goes in before views() is taken, so that the status and the metrics have a last
    // good value to show.
    store.add(r);
    http::ProcessView view;
    view.host = "h";
    view.port = "p";
    view.run = "ab12";
    view.addresses = store.views();
    const std::string status = http::StatusJson(view);
    EXPECT_NE(status.find("\"values\": [{\"field\": \"ph\", \"label\": \"pH\", \"unit\": \"\", \"decimals\": 2}, "
                          "{\"field\": \"raw_voltage\", \"label\": \"Raw voltage (mV)\", \"unit\": \"mV\", \"decimals\": 0}, "
                          "{\"field\": \"analysis_voltage\", \"label\": \"Analysis voltage (mV)\", \"unit\": \"mV\", "
                          "\"decimals\": 0}, {\"field\": \"temperature\", \"label\": \"Temperature (\xc2\xb0" "C)\", "
                          "\"unit\": \"\xc2\xb0" "C\", \"decimals\": 1}]"),
              std::string::npos)
        << status;
    // The closing brace pins the new value to the end of the reading, in the table's order.
    EXPECT_NE(status.find("\"analysis_voltage\": 10, \"temperature\": 21.5}"), std::string::npos) << status;
    const std::string metrics = http::MetricsText(view);
    // One unbroken piece of text is searched for, so HELP, TYPE and sample must follow each other
    // for each value, and the temperature must come straight after the analysis voltage.
    EXPECT_NE(metrics.find("# HELP ph_sensor_analysis_voltage The last good analysis voltage (mV).\n"
                           "# TYPE ph_sensor_analysis_voltage gauge\nph_sensor_analysis_voltage{address=\"1\"} 10\n"
                           "# HELP ph_sensor_temperature The last good temperature (\xc2\xb0" "C).\n"
                           "# TYPE ph_sensor_temperature gauge\nph_sensor_temperature{address=\"1\"} 21.5\n"),
              std::string::npos)
        << metrics;
}

// Without the row, the sensor's own table: three registers, three
// configurations, and the values of the status in the records' order.
TEST(ValueTable, TheSensorsOwnTable) {
    EXPECT_EQ(DataQueryFields(7).dataLength, 3);
    EXPECT_EQ(mqtt::DiscoveryMessages({"ha", "p", "n"}, 1).size(), 3u);
    const char* fields[] = {"ph", "raw_voltage", "analysis_voltage"};
    // Stops the test on a different size, since the loop below indexes both lists together.
    ASSERT_EQ(MeasuredValues().size(), std::size(fields));
    for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_STREQ(MeasuredValues()[i].field, fields[i]);
    // Values as records write them: the row's decimals, '.' always.
    EXPECT_EQ(ValueText({0, false, 2}, 5), "0.05");
    EXPECT_EQ(ValueText({0, false, 2}, 65535), "655.35");
    // The whole part of -0.5 is zero and has no sign of its own, so the minus must be written
    // separately.
    EXPECT_EQ(ValueText({0, true, 1}, -5), "-0.5");
    EXPECT_EQ(ValueText({0, true, 0}, -32768), "-32768");
}

}  // namespace
}  // namespace ph::cli
