/*
 * Turns a record into a list of named text fields, then prints that list as a JSON line, a CSV
 * header or row, or an aligned text block. Each public function at the end builds the list afresh
 * and hands it to one writer. A field without a value stays in the list, marked not present, so
 * CSV keeps its columns while JSON and text leave the field out. Times are local, so the output
 * depends on the process's time zone.
 */
#include "old_record_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "protocol/reply_decoder.h"

namespace ph::oldformat {

namespace {

using cli::Record;
using cli::WallClock;

// The measurement as records carried it: pH as the window's slot 0 text,
// the voltages as ints.
struct OldMeasurement {
    std::string ph;
    int rawVoltage = 0;
    int analysisVoltage = 0;
};

OldMeasurement OldOf(const Measurement& m) {
    return {SlotText(0, static_cast<unsigned>(m.value[0]), NumberFormat{"."}), m.value[1], m.value[2]};
}

// The number flag matters to JSON alone, which writes such text without quotes; the text must then
// already be a valid JSON number.
struct Field {
    std::string name;
    std::string text;
    bool number = false;
    bool present = true;
};
using Fields = std::vector<Field>;

std::string IsoTime(WallClock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long frac = static_cast<long>(ms % 1000);
    // Division rounds towards zero, so a time before the epoch leaves a negative rest. For -1 ms,
    // secs is 0 and frac -1; the step makes them -1 and 999, the last millisecond before the
    // epoch.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
    const long off = local.tm_gmtoff;
    // The sign is printed on its own, so hours and minutes are taken from the absolute offset:
    // -12600 s gives -03:30.
    const long a = off < 0 ? -off : off;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", base, frac, off < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
    return out;
}

Fields OldRecordFields(const Record& r) {
    const bool v = r.values.has_value();
    const OldMeasurement m = v ? OldOf(*r.values) : OldMeasurement{};
    // An ok outcome has the empty word, which marks the error field as not present.
    const std::string error = cli::OutcomeWord(r.outcome);
    return {
        {"time", IsoTime(r.time), false, true},
        {"address", std::to_string(r.address), true, true},
        {"run", r.run, false, true},
        {"seq", std::to_string(r.seq), true, true},
        {"ph", v ? m.ph : std::string(), true, v},
        {"raw_voltage", v ? std::to_string(m.rawVoltage) : std::string(), true, v},
        {"analysis_voltage", v ? std::to_string(m.analysisVoltage) : std::string(), true, v},
        {"error", error, false, !error.empty()},
    };
}

// The alarm column exists only for a record that carries an alarm, so a CSV header fits only rows
// that agree with it on that.
Fields OldRecordFieldsWithAlarm(const Record& r) {
    Fields f = OldRecordFields(r);
    if (r.alarm) f.push_back({"alarm", instrument::AlarmWord(*r.alarm), false, true});
    return f;
}

std::string JsonQuoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters; as unsigned they are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string CsvCell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string JsonLine(const Fields& fields) {
    std::string out = "{";
    bool first = true;
    for (const Field& f : fields) {
        if (!f.present) continue;
        if (!first) out += ", ";
        first = false;
        out += JsonQuoted(f.name) + ": " + (f.number ? f.text : JsonQuoted(f.text));
    }
    return out + "}\n";
}

std::string CsvHeaderOf(const Fields& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvCell(fields[i].name);
    return out + "\n";
}

std::string CsvRowOf(const Fields& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += (i ? "," : "") + (fields[i].present ? CsvCell(fields[i].text) : std::string());
    }
    return out + "\n";
}

std::string TextBlock(const Fields& fields) {
    std::size_t width = 0;
    for (const Field& f : fields) {
        // Absent names don't widen the column. With values the longest is analysis_voltage (16),
        // so ph is followed by 15 spaces.
        if (f.present) width = std::max(width, f.name.size());
    }
    std::string out;
    for (const Field& f : fields) {
        if (!f.present) continue;
        out += f.name + std::string(width - f.name.size() + 1, ' ') + f.text + "\n";
    }
    return out + "\n";
}

}  // namespace

std::string Json(const Record& r) { return JsonLine(OldRecordFieldsWithAlarm(r)); }
std::string CsvHeader(const Record& r) { return CsvHeaderOf(OldRecordFieldsWithAlarm(r)); }
std::string CsvRow(const Record& r) { return CsvRowOf(OldRecordFieldsWithAlarm(r)); }
std::string Text(const Record& r) { return TextBlock(OldRecordFieldsWithAlarm(r)); }

}  // namespace ph::oldformat
