/*
 * Turns a Record into an ordered list of Fields, and such a list into json, csv or text.
 * RecordFields() fixes the order and marks which fields are present; the writers follow the list
 * as it stands, so a csv header and row match when their lists hold the same names. Nothing is
 * kept between calls, though IsoTime() depends on the local time zone and NewRunId() on the random
 * device and the clock.
 */
#include "poll/record.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

namespace ph::cli {

WallSecond SplitWallTime(WallClock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    WallSecond w{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000)};
    // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1500 ms
    // splits into -1 s and -500 ms, which becomes -2 s and 500 ms.
    if (w.ms < 0) {
        w.ms += 1000;
        --w.secs;
    }
    return w;
}

std::string IsoTime(WallClock::time_point t) {
    const auto [secs, frac] = SplitWallTime(t);
    std::tm local{};
    localtime_r(&secs, &local);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
    const long off = local.tm_gmtoff;
    // Hours and minutes come from the offset's size and the sign is written apart: -12600 s gives
    // -03:30.
    const long a = off < 0 ? -off : off;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", base, frac, off < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
    return out;
}

Fields RecordFields(const Record& r) {
    const ValueTable& table = MeasuredValues();
    const bool v = r.values.has_value();
    const std::string error = OutcomeWord(r.outcome);
    Fields f{
        {"time", IsoTime(r.time), false, true},
        {"address", std::to_string(r.address), true, true},
        {"run", r.run, false, true},
        {"seq", std::to_string(r.seq), true, true},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A value past the record's count stays in the list as absent, so csv keeps its column.
        const bool here = v && i < r.values->count;
        f.push_back({table[i].field, here ? ValueText(table[i].reg, r.values->value[i]) : std::string(), true, here});
    }
    f.push_back({"error", error, false, !error.empty()});
    if (r.alarm) f.push_back({"alarm", instrument::AlarmWord(*r.alarm), false, true});
    return f;
}

std::string JsonQuoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Unsigned, so that a UTF-8 byte above 0x7f is not taken for a control character where
        // char is signed.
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
        // A quote inside the cell is doubled: a"b is written as "a""b".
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
        // A flag and not the index decides the comma, since the fields before this one may all be
        // absent.
        if (!first) out += ", ";
        first = false;
        out += JsonQuoted(f.name) + ": " + (f.number ? f.text : JsonQuoted(f.text));
    }
    return out + "}\n";
}

std::string CsvHeader(const Fields& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvCell(fields[i].name);
    return out + "\n";
}

std::string CsvRow(const Fields& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += (i ? "," : "") + (fields[i].present ? CsvCell(fields[i].text) : std::string());
    }
    return out + "\n";
}

std::string TextBlock(const Fields& fields) {
    std::size_t width = 0;
    for (const Field& f : fields) {
        if (f.present) width = std::max(width, f.name.size());
    }
    std::string out;
    for (const Field& f : fields) {
        if (!f.present) continue;
        // With address the widest name, seq gets 7 - 3 + 1 = 5 spaces, so its value starts in the
        // same column.
        out += f.name + std::string(width - f.name.size() + 1, ' ') + f.text + "\n";
    }
    return out + "\n";
}

std::string NewRunId() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<std::uint64_t>(WallClock::now().time_since_epoch().count()));
    char buf[20];
    // Zeros pad the id to 16 digits, so a small number gives the same length; with the closing
    // null it takes 17 of the 20 bytes.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

}  // namespace ph::cli
