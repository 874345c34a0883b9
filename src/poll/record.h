#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "instrument/alarm.h"
#include "poll/measured_values.h"
#include "poll/outcome.h"

// The one record schema of read, poll and scan, and the small field lists
// other commands print, in their text, csv and json forms. Pure functions:
// the same value always gives the same line.
namespace ph::cli {

using WallClock = std::chrono::system_clock;

struct Record {
    WallClock::time_point time;
    int address = 0;
    std::string run;
    unsigned long long seq = 0;
    std::optional<Measurement> values;  // absent unless the outcome is ok; in the order of MeasuredValues()
    Outcome outcome;
    // Only with --alarm-low or --alarm-high: the band's state after this
    // record, written after every other field.
    std::optional<instrument::AlarmState> alarm;
};

// A wall time as its whole second and the milliseconds past it, which are
// never negative, before 1970 too.
struct WallSecond {
    std::time_t secs = 0;
    long ms = 0;
};
WallSecond SplitWallTime(WallClock::time_point t);

// ISO 8601 local time with milliseconds and the UTC offset
// (2026-05-04T10:11:12.345+08:00).
std::string IsoTime(WallClock::time_point t);

// One field of an output line. A number is written bare in json, a text
// quoted; an absent field is left out of json and empty in csv.
struct Field {
    std::string name;
    std::string text;
    bool number = false;
    bool present = true;
};
using Fields = std::vector<Field>;

// The record's fields under the table in force (the line sink and the
// broker write records through RecordFormatter, which gives the same).
Fields RecordFields(const Record& r);

// One line each, ending in '\n' (text: one "name value" line per field,
// names padded to one column, and a blank line after the group).
std::string JsonLine(const Fields& f);
std::string CsvHeader(const Fields& f);
std::string CsvRow(const Fields& f);
std::string TextBlock(const Fields& f);

// The record's json form, as a broker publishes it.
std::string RecordJson(const Record& r);

// A text for a json string or a csv cell.
std::string JsonQuoted(const std::string& s);
std::string CsvCell(const std::string& s);

// A random id for this run of the program.
std::string NewRunId();

}  // namespace ph::cli
