#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "poll/measured_values.h"
#include "poll/record.h"

namespace ph::cli {

// A field some feature appends to every record once it is configured,
// after the record's own fields. `text` appends the value and says
// whether the record has one (an absent field is left out of json and
// text, and empty in csv).
struct TrailingField {
    std::string name;
    bool number = false;
    bool (*text)(const Record& r, std::string& out) = nullptr;
};

// The records of a poll in their text, csv and json forms, byte for byte
// as RecordFields with TextBlock, CsvRow and JsonLine give them (the
// alarm's state last, when the record has one), but made
// for a record every few milliseconds for months: each record is written
// into one buffer kept from record to record, numbers with to_chars, and
// the time's date and second made once per second.
class RecordFormatter {
public:
    explicit RecordFormatter(const ValueTable& values = MeasuredValues(), std::vector<TrailingField> trailing = {});

    // Each is valid until the next call, and ends in '\n'.
    std::string_view json(const Record& r);
    // With `header`, the header line first, in the same buffer, so that
    // both go out in one write.
    std::string_view csv(const Record& r, bool header = false);
    // The header for a poll whose records are like r (with the fields that
    // come only when configured, such as the alarm's).
    std::string_view csvHeader(const Record& r);
    std::string_view text(const Record& r);

private:
    struct Name {
        std::string name;
        std::string json;  // "\"name\": "
    };

    void appendCsvHeader(const Record& r);
    void appendTime(WallClock::time_point t);
    void appendQuotedRun(const Record& r, bool json);
    void appendPadded(const std::string& name, std::size_t width);
    // The text form's "name" and its padding for every field, for one
    // width of the name column: made once per width met.
    struct TextNames {
        std::size_t width = 0;
        std::string time, address, run, seq, error, alarm;
        std::vector<std::string> values;
    };
    const TextNames& textNames(std::size_t width);

    const ValueTable& values_;
    std::vector<TrailingField> trailing_;
    std::vector<Name> valueNames_;
    std::vector<Name> trailingNames_;
    std::size_t valuesWidth_ = 0;  // the text column with the values shown
    std::string out_;
    std::string scratch_;
    std::vector<TextNames> textNames_;
    std::vector<std::string> trailingTexts_;
    std::size_t dateLength_ = 0;

    // The last second formatted: "2026-05-04T18:11:12" and "+08:00".
    std::time_t second_ = 0;
    bool haveSecond_ = false;
    char date_[32] = {};
    char offset_[16] = {};

    // The last run id, as json and csv write it.
    std::string run_;
    std::string runJson_;
    std::string runCsv_;
};

}  // namespace ph::cli
