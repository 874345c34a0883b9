/*
 * Exercises the calibration record from single JSON values up to a file on disk. A
 * CalibrationRecord is filled in, turned into one line by RecordLine and read back by
 * ParseRecordLine; AppendRecordLine and ReadRecordFile take such lines through a real file, while
 * ReadRecordText works on a text in memory. ParseJsonLine is also tested by itself, mostly with
 * texts it must refuse. Failures come back as values: an empty result with an error text, a list
 * of problems beside the good records, or a message that is empty on success.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "instrument/calibration_record.h"
#include "instrument/json_line.h"

namespace ph::instrument {
namespace {

// A line as calibrate wrote it before the record had a version.
const char* const kVersion0 =
    "{\"time\": \"2026-05-04T10:11:12.345+08:00\", \"address\": 3, \"step\": \"slope\", \"buffers\": [9.18, 4.01], "
    "\"voltages\": [1528, -2418], \"old\": {\"coefficient\": 7632, \"ph0-voltage\": -5479}, \"new\": "
    "{\"coefficient\": 7009, \"ph0-voltage\": 8086}, \"result\": \"written\"}";

// Lines already in operators' files must stay readable: a missing "version" means 0, and members
// such a line lacks stay empty instead of failing the parse.
TEST(CalibrationRecord, UnversionedLinesReadAsVersion0) {
    const ParsedRecord p = ParseRecordLine(kVersion0);
    ASSERT_TRUE(p.record) << p.error;
    const CalibrationRecord& r = *p.record;
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.address, 3);
    EXPECT_EQ(r.step, "slope");
    EXPECT_EQ(r.result, "written");
    EXPECT_EQ(r.buffers, (std::vector<double>{9.18, 4.01}));
    EXPECT_EQ(r.voltages, (std::vector<int>{1528, -2418}));
    EXPECT_EQ(r.old.at("coefficient"), 7632);
    // The JSON member "new" lands in the field written; "old" keeps its name.
    EXPECT_EQ(r.written.at("ph0-voltage"), 8086);
    EXPECT_TRUE(r.verdict.empty());
    EXPECT_FALSE(r.health.alkalineCountsPerPh);
    // 02:11:12.345 UTC that day.
    ASSERT_TRUE(r.unixMs);
    EXPECT_EQ(*r.unixMs, 1777860672345LL);
}

TEST(CalibrationRecord, Version1RoundTrips) {
    // The version is left unset here, so the 1 expected below is what a fresh record is written
    // with.
    CalibrationRecord r;
    r.time = "2026-12-31T18:00:00.000+00:00";
    r.address = 7;
    r.port = "COM3";
    r.step = "slope";
    r.result = "written";
    // The quotes must be escaped on writing, or the text would end early and the line would not
    // parse.
    r.operatorName = "A. \"Tester\"";
    r.electrode = "E-12";
    r.bufferSet = "nist";
    r.bufferLots = {"L1", "L2"};
    r.temperature = 20;
    r.buffers = {9.18, 4.01};
    r.corrected = {9.226, 3.998};
    r.voltages = {1500, -2400};
    r.after = {920};
    r.stability = {{5, 1, 2.5}, {6, 0, 3}};
    r.old = {{"coefficient", 7632}, {"ph0-voltage", -5479}};
    r.written = {{"coefficient", 6777}, {"ph0-voltage", 8006}};
    r.health.alkalineCountsPerPh = 677.5;
    r.health.acidicCountsPerPh = 800.25;
    r.health.mvPerCount = 0.1;
    r.health.alkalinePercent = 92.1;
    r.health.acidicPercent = 93;
    r.health.offsetMv = -20.5;
    r.verdict = "clean the electrode";
    r.reasons = {"slope 92.1 % of Nernst"};
    r.check = CheckBuffer{6.86, 6.91, true};
    r.toolVersion = "1.1.0";
    const std::string line = RecordLine(r);
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last character. A newline inside the line would split one
    // record into two broken ones for a reader that goes line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.rfind("{\"version\": 1, \"time\": ", 0), 0u) << line;
    const ParsedRecord p = ParseRecordLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(p.record) << p.error << "\n" << line;
    const CalibrationRecord& b = *p.record;
    EXPECT_EQ(b.version, 1);
    EXPECT_EQ(b.operatorName, r.operatorName);
    EXPECT_EQ(b.bufferLots, r.bufferLots);
    // Compared exactly, not within a tolerance: numbers such as 9.226 must be written with enough
    // digits to give the same double again.
    EXPECT_EQ(b.corrected, r.corrected);
    EXPECT_EQ(b.after, r.after);
    ASSERT_EQ(b.stability.size(), 2u);
    EXPECT_EQ(b.stability[0].readings, 5);
    EXPECT_EQ(b.stability[0].seconds, 2.5);
    EXPECT_EQ(b.written, r.written);
    EXPECT_EQ(b.health.offsetMv, r.health.offsetMv);
    EXPECT_EQ(b.health.acidicPercent, r.health.acidicPercent);
    EXPECT_EQ(b.verdict, r.verdict);
    ASSERT_TRUE(b.check);
    EXPECT_EQ(b.check->measured, 6.91);
    EXPECT_TRUE(b.check->passed);
    EXPECT_EQ(b.toolVersion, "1.1.0");
    // The version-0 names stay where a reader of those lines finds them.
    for (const char* name : {"\"buffers\": [9.18, 4.01]", "\"voltages\": [1500, -2400]",
                             "\"old\": {\"coefficient\": 7632, \"ph0-voltage\": -5479}", "\"result\": \"written\""})
        EXPECT_NE(line.find(name), std::string::npos) << name << "\n" << line;
}

// A name from a terminal of another encoding is written so that the line
// reads back: each byte that is no UTF-8 becomes U+FFFD, well-formed UTF-8
// (the Chinese texts) passes as it is.
TEST(CalibrationRecord, TextThatIsNoUtf8StillReadsBack) {
    // The replacement goes byte by byte, not once per broken sequence. "cut short" has two of the
    // three bytes of a character, E6 B5, and reads back as two U+FFFD (EF BF BD each); the
    // surrogate ED A0 80 gives three.
    const struct {
        const char* what;
        std::string name;
        std::string readBack;
    } cases[] = {
        {"Latin-1 e acute", "Ren\xe9", "Ren\xef\xbf\xbd"},
        {"Chinese", "\xe6\xb5\x8b\xe8\xaf\x95", "\xe6\xb5\x8b\xe8\xaf\x95"},
        {"cut short", "ab\xe6\xb5", "ab\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        CalibrationRecord r;
        r.time = "2026-12-31T18:00:00.000+00:00";
        r.address = 1;
        r.step = "offset";
        r.result = "written";
        r.operatorName = c.name;
        // The line goes in with its newline still on, unlike in the round trip above; the parser
        // must accept both.
        const ParsedRecord back = ParseRecordLine(RecordLine(r));
        ASSERT_TRUE(back.record) << c.what << ": " << back.error;
        EXPECT_EQ(back.record->operatorName, c.readBack) << c.what;
    }
}

TEST(CalibrationRecord, MalformedLinesAreNamedAndPassedOver) {
    const std::string text = std::string(kVersion0) + "\n" +
                             "{\"time\": \"2026-05-04T10:11:12\", \"address\": 3\n"  // cut short
                             "\n"                                                      // blank: no record
                             "[1, 2]\n"
                             "{\"time\": \"yesterday\", \"address\": 3, \"step\": \"slope\"}\n"
                             "{\"time\": \"2026-05-04T10:11:12Z\", \"address\": 3.5, \"step\": \"slope\"}\n"
                             "{\"version\": 0, \"time\": \"2026-05-04T10:11:12Z\", \"address\": 3, \"step\": \"x\"}\n"
                             "{\"time\": \"2026-05-04T10:11:12Z\", \"address\": 3, \"step\": \"slope\", "
                             "\"old\": {\"coefficient\": \"7\"}}\n" +
                             kVersion0;  // no newline at the end
    const RecordFile f = ReadRecordText("cal.json", text);
    EXPECT_EQ(f.records.size(), 2u);
    // Numbers count from 1 and include the blank third line, which is neither a record nor a
    // problem; hence the jump from 2 to 4. Skipping it in the count would send a reader to the
    // wrong line.
    const std::vector<std::string> lines{"cal.json:2:", "cal.json:4:", "cal.json:5:",
                                         "cal.json:6:", "cal.json:7:", "cal.json:8:"};
    ASSERT_EQ(f.problems.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(f.problems[i].rfind(lines[i], 0), 0u) << f.problems[i];
}

TEST(CalibrationRecord, IsoTimes) {
    // The result is milliseconds since 1970 in UTC. An offset is subtracted, so 01:00+01:00 is 0,
    // and 19:00-05:00 on the day before is 0 too. The fraction is a decimal one: .5 is 500 ms, not
    // 5. Without a zone the time counts as UTC: 10:11 is 36660 s after that day's midnight,
    // 1777852800000 + 36660000 = 1777889460000.
    const std::pair<const char*, long long> good[] = {
        {"1970-01-01T00:00:00.000+00:00", 0},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1969-12-31T19:00:00-05:00", 0},
        {"2026-05-04", 1777852800000LL},
        {"2026-05-04T10:11", 1777889460000LL},
        {"2024-02-29T12:00:00Z", 1709208000000LL},
    };
    for (const auto& [text, ms] : good) {
        const auto t = ParseIsoTime(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(*t, ms) << text;
    }
    // The whole text has to match: a bare year, an offset cut short, a point without digits and
    // anything left over after the zone are all refused.
    for (const char* bad : {"", "2026", "2026-13-01", "2026-05-04T25:00", "2026-05-04T10:11:12+0", "2026-05-04x",
                            "2026-05-04T10:11:12.Z", "2026-05-04T10:11:12Zjunk"})
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
}

TEST(CalibrationRecord, EachAppendIsOneWholeLine) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char dir[] = "/tmp/ph-record-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/cal.json";
    CalibrationRecord r;
    r.time = "2026-12-31T18:00:00.000+00:00";
    r.address = 1;
    r.step = "offset";
    r.result = "written";
    ASSERT_EQ(AppendRecordLine(path, RecordLine(r)), "");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(AppendRecordLine(path, RecordLine(r)), "");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Appended to the same file, not a new one put in its place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    const RecordFile f = ReadRecordFile(path);
    EXPECT_EQ(f.records.size(), 2u);
    EXPECT_TRUE(f.problems.empty());
    // A FIFO nobody reads fails at once instead of blocking.
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(AppendRecordLine(fifo, RecordLine(r)).find("no reader"), std::string::npos);
    // A file that cannot be read is told apart from an empty one by ok, not by the lack of
    // records.
    EXPECT_FALSE(ReadRecordFile(std::string(dir) + "/missing").ok);
    ::unlink(fifo.c_str());
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(JsonLine, RefusesWhatIsNotJson) {
    // "1e999" is well-formed JSON but too large for a double; it must be an error rather than
    // infinity.
    for (const char* bad : {"", "{", "{\"a\" 1}", "{\"a\": 1,}", "[1 2]", "\"\\x\"", "01x", "1.", "-", "tru",
                            "{\"a\": 1} 2", "\"a\nb\"", "1e999"}) {
        std::string error;
        EXPECT_FALSE(ParseJsonLine(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    std::string deep(100, '[');
    EXPECT_FALSE(ParseJsonLine(deep + std::string(100, ']'), error));
    const auto v = ParseJsonLine(R"({"s": "a\"\u00e9\ud83d\ude00", "n": -1.5e2, "b": false, "z": null})", error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->at("s").get<std::string>(), "a\"\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->at("n").get<double>(), -150);
    EXPECT_EQ(v->at("z").type(), nlohmann::ordered_json::value_t::null);
}

// The library ends a text at a NUL, passes over a byte order mark, keeps
// the last of a repeated key and nests without end; a record line never
// had any of that.
TEST(JsonLine, KeepsTheRefusalsTheLibraryLacks) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL and the x behind it in the string; as a plain literal the text
    // would end at {} and be valid. The nesting limit counts the innermost value as well: 33 empty
    // arrays pass below, but 34 do not, nor do 33 with a 1 inside.
    for (const std::string& bad : {"{}\0x"s, "\xEF\xBB\xBF{}"s, std::string(33, '[') + "1" + std::string(33, ']'),
                                   std::string(34, '[') + std::string(34, ']')}) {
        std::string error;
        EXPECT_FALSE(ParseJsonLine(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    EXPECT_TRUE(ParseJsonLine(std::string(33, '[') + std::string(33, ']'), error)) << error;
    const auto v = ParseJsonLine(R"({"a": {"b": 1, "b": 2}, "c": 3, "a": 4})", error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->at("a").at("b").get<int>(), 1);
    // The later "a": 4 is dropped whole, the first "a" keeps its place ahead of "c", and the rule
    // holds in the nested object too.
    EXPECT_EQ(v->dump(), R"({"a":{"b":1},"c":3})");
    // A record line with a repeated member reads its first one.
    const ParsedRecord p = ParseRecordLine(
        R"({"time": "2026-05-04T10:11:12Z", "address": 3, "step": "slope", "operator": "x", "operator": 5})");
    // The repeated operator is a number, not text, yet the line is accepted, since only the first
    // one counts.
    ASSERT_TRUE(p.record) << p.error;
    EXPECT_EQ(p.record->operatorName, "x");
}

}  // namespace
}  // namespace ph::instrument
