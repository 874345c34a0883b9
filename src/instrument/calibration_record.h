#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The calibration record: one JSON object a line, appended by every
// calibration and restore, read back for the history, the report, the
// restore and the due dates. The fields follow what a GLP calibration
// record holds (date and time, operator, electrode, buffer set, lots,
// temperature and corrected values, readings before and after, slope,
// offset, pass or fail with the reason).
//
// Lines written before the schema had a version carry no "version" and
// are read as version 0: time, address, step, buffers, voltages, old, new
// and result. Version 1 keeps those names with the same meaning and adds
// the rest, so a reader of version 0 still reads version 1.
namespace ph::instrument {

constexpr int kRecordVersion = 1;

// The three parameters by the names the record has always used.
constexpr const char* kCoefficientName = "coefficient";
constexpr const char* kPh0VoltageName = "ph0-voltage";
constexpr const char* kOffsetName = "offset";

// One buffer's settling: how many readings, their spread (counts) over
// the last agreeing ones, and the seconds it took.
struct Stability {
    int readings = 0;
    int spread = 0;
    double seconds = 0;
};

// The health figures of one calibration; absent where not known.
struct Health {
    std::optional<double> alkalineCountsPerPh;  // each half's slope from the readings
    std::optional<double> acidicCountsPerPh;
    std::optional<double> mvPerCount;  // the sensor's scale, when given
    std::optional<double> alkalinePercent;  // share of the Nernst slope at T
    std::optional<double> acidicPercent;
    std::optional<double> offsetMv;  // the electrode at pH 7
    std::optional<double> halvesApartPercent;  // |a - b| / mean, without the scale
};

struct CheckBuffer {
    double ph = 0;        // the buffer's value
    double measured = 0;  // what the sensor read in it
    bool passed = false;
};

struct CalibrationRecord {
    int version = 0;
    std::string time;                  // as written: ISO 8601 with the UTC offset
    std::optional<std::int64_t> unixMs;  // the same, when it reads as a time
    int address = 0;
    std::string port;
    std::string step;    // "slope", "offset" or "restore"
    std::string result;  // "written", "restored", "restore-failed", "refused", "check-failed", ...
    std::string operatorName;
    std::string electrode;
    std::string bufferSet;  // "nist", "us", or empty for custom buffers
    std::vector<std::string> bufferLots;
    std::optional<double> temperature;
    std::vector<double> buffers;    // nominal pH, as given
    std::vector<double> corrected;  // the pH at the temperature that entered the computation
    std::vector<int> voltages;      // readings before adjustment, one per buffer
    std::vector<int> after;         // readings after adjustment
    std::vector<Stability> stability;
    std::map<std::string, int> old;      // read before, by parameter name
    std::map<std::string, int> written;  // written after ("new")
    Health health;
    std::string verdict;  // "good", "clean the electrode", "service", "worn", "refused", or empty
    std::vector<std::string> reasons;  // why, and the warnings
    std::optional<CheckBuffer> check;
    std::string restoredAt;  // a restore: the --at time it chose by
    std::string toolVersion;
};

// One line of the file; nothing with the reason when it is no record.
struct ParsedRecord {
    std::optional<CalibrationRecord> record;
    std::string error;
};
ParsedRecord ParseRecordLine(std::string_view line);

// The record as one version-1 line, ending in '\n'.
std::string RecordLine(const CalibrationRecord& r);

// Every record of a file in order. A malformed line is named as
// FILE:LINE with its reason in problems and passed over; blank lines are
// not records. A file that cannot be read gives ok false and the reason.
struct RecordFile {
    bool ok = true;
    std::string error;
    std::vector<CalibrationRecord> records;
    std::vector<std::string> problems;
};
RecordFile ReadRecordFile(const std::string& path);
RecordFile ReadRecordText(const std::string& name, std::string_view text);

// Appends one line with one write(2) to a file opened for appending, so
// a reader never sees half a line and the file is never rewritten.
// Non-blocking: a FIFO nobody reads fails at once. Empty, or the reason.
std::string AppendRecordLine(const std::string& path, const std::string& line);

// ISO 8601 (2026-05-04T10:11:12.345+08:00, Z, or no offset read as UTC;
// a date alone is its midnight UTC) as milliseconds since 1970.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

}  // namespace ph::instrument
