/*
 * Writes records as json, csv or text straight into a buffer that is reused, without building a
 * list of Fields. The constructor prepares the names; json(), csv() and text() then clear out_,
 * append the record in a fixed field order and return a view of out_, so the next call overwrites
 * what the last one returned. The formatted second, the quoted run id and the padded names are
 * kept between calls, which makes a formatter unfit for use by two threads at once. A change to
 * the field order or to a field's name has to be made in RecordFields() too, or the two forms
 * drift apart.
 */
#include "poll/record_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ph::cli {

namespace {

constexpr std::size_t kAddressWidth = 7;  // "address", the widest of the fields every record has
constexpr std::size_t kErrorWidth = 5;    // "error"

// The 24 bytes hold any 64-bit integer with its sign (at most 20 characters), so the error code is
// not looked at. to_chars writes no closing null, hence the length from res.ptr.
template <typename T>
void AppendNumber(std::string& out, T value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Writes exactly two digits at p and no closing null: 7 gives 07. v must not be negative, or the
// characters would not be digits.
void Append2(char* p, long v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// True when the word needs none of json's or csv's quoting; the outcome
// words are letters, digits, '-' and ':'.
bool Plain(const std::string& s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // The comma matters to csv alone; in json a word with one merely takes the longer way
        // through JsonQuoted(), with the same result.
        if (u < 0x20 || c == '"' || c == '\\' || c == ',') return false;
    }
    return true;
}

}  // namespace

// Keeps a reference to the table, which must outlive the formatter. The loops read the members,
// since the trailing parameter has been moved from. valuesWidth_ starts at the width of address,
// so short value names cannot make the column too narrow.
RecordFormatter::RecordFormatter(const ValueTable& values, std::vector<TrailingField> trailing)
    : values_(values), trailing_(std::move(trailing)) {
    valuesWidth_ = kAddressWidth;
    for (const MeasuredValue& v : values_) {
        valueNames_.push_back({v.field, JsonQuoted(v.field) + ": "});
        valuesWidth_ = std::max(valuesWidth_, valueNames_.back().name.size());
    }
    for (const TrailingField& t : trailing_) trailingNames_.push_back({t.name, JsonQuoted(t.name) + ": "});
    out_.reserve(512);
    scratch_.reserve(64);
}

void RecordFormatter::appendTime(WallClock::time_point t) {
    const auto [secs, frac] = SplitWallTime(t);
    // The date, the second and the UTC offset change only with the
    // second: a poll at 50 ms formats them once for 20 records.
    if (!haveSecond_ || secs != second_) {
        std::tm local{};
        localtime_r(&secs, &local);
        dateLength_ = std::strftime(date_, sizeof date_, "%Y-%m-%dT%H:%M:%S", &local);
        const long off = local.tm_gmtoff;
        const long a = off < 0 ? -off : off;
        offset_[0] = off < 0 ? '-' : '+';
        // As "%02ld": more digits where the hours need them.
        char hours[24];
        const auto h = std::to_chars(hours, hours + sizeof hours, a / 3600);
        std::size_t n = static_cast<std::size_t>(h.ptr - hours);
        std::size_t k = 1;
        // For 19800 s the hours are the single digit 5, so a 0 goes in first and the text becomes
        // +05:30.
        if (n < 2) offset_[k++] = '0';
        if (n > 4) n = 4;
        std::memcpy(offset_ + k, hours, n);
        k += n;
        offset_[k++] = ':';
        Append2(offset_ + k, (a % 3600) / 60);
        offset_[k + 2] = '\0';
        second_ = secs;
        // A flag of its own, because the starting 0 in second_ is also a real second, the first of
        // 1970.
        haveSecond_ = true;
    }
    out_.append(date_, dateLength_);
    // Relies on SplitWallTime() keeping frac within 0 to 999: 45 gives .045.
    char f[4] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                 static_cast<char>('0' + frac % 10)};
    out_.append(f, 4);
    out_ += offset_;
}

void RecordFormatter::appendQuotedRun(const Record& r, bool json) {
    // An empty runJson_ means nothing is cached yet, since a quoted text has at least its two
    // quotes. Without this test an empty run id would equal the empty run_ at the first record and
    // be written without quotes.
    if (r.run != run_ || runJson_.empty()) {
        run_ = r.run;
        runJson_ = JsonQuoted(r.run);
        runCsv_ = CsvCell(r.run);
    }
    out_ += json ? runJson_ : runCsv_;
}

// width must be at least the name's length, or the unsigned subtraction wraps round; text() widens
// the column to each trailing name it shows before it comes here.
void RecordFormatter::appendPadded(const std::string& name, std::size_t width) {
    out_ += name;
    out_.append(width - name.size() + 1, ' ');
}

// The reference holds until another width is added, which may move the vector's elements; text()
// asks for it once per record.
const RecordFormatter::TextNames& RecordFormatter::textNames(std::size_t width) {
    for (const TextNames& n : textNames_) {
        if (n.width == width) return n;
    }
    // The values' names are wider than a column without them; those are
    // never used at such a width.
    const auto padded = [width](const std::string& name) {
        // At width 7 an 11-letter name gets 11 - 11 + 1 = 1 space, where 7 - 11 would wrap round.
        return name + std::string(std::max(width, name.size()) - name.size() + 1, ' ');
    };
    TextNames n;
    n.width = width;
    n.time = padded("time");
    n.address = padded("address");
    n.run = padded("run");
    n.seq = padded("seq");
    n.error = padded("error");
    n.alarm = padded("alarm");
    for (const Name& v : valueNames_) n.values.push_back(padded(v.name));
    textNames_.push_back(std::move(n));
    return textNames_.back();
}

std::string_view RecordFormatter::json(const Record& r) {
    out_.clear();
    out_ += "{\"time\": \"";
    appendTime(r.time);
    out_ += "\", \"address\": ";
    AppendNumber(out_, r.address);
    out_ += ", \"run\": ";
    appendQuotedRun(r, true);
    out_ += ", \"seq\": ";
    AppendNumber(out_, r.seq);
    if (r.values) {
        // Bounded by the table and by the record's count, so a shorter record just leaves out the
        // later values.
        for (std::size_t i = 0; i < values_.size() && i < r.values->count; ++i) {
            out_ += ", ";
            out_ += valueNames_[i].json;
            AppendValue(out_, values_[i].reg, r.values->value[i]);
        }
    }
    if (!r.outcome.ok()) {
        const std::string word = OutcomeWord(r.outcome);
        out_ += ", \"error\": ";
        if (Plain(word)) {
            out_ += '"';
            out_ += word;
            out_ += '"';
        } else {
            out_ += JsonQuoted(word);
        }
    }
    if (r.alarm) {
        out_ += ", \"alarm\": \"";
        out_ += instrument::AlarmWord(*r.alarm);
        out_ += '"';
    }
    for (std::size_t i = 0; i < trailing_.size(); ++i) {
        // The callback appends, so the last field's text must be cleared first. The comma waits
        // until the field is known to be present.
        scratch_.clear();
        if (!trailing_[i].text(r, scratch_)) continue;
        out_ += ", ";
        out_ += trailingNames_[i].json;
        out_ += trailing_[i].number ? scratch_ : JsonQuoted(scratch_);
    }
    out_ += "}\n";
    return out_;
}

std::string_view RecordFormatter::csvHeader(const Record& r) {
    out_.clear();
    appendCsvHeader(r);
    return out_;
}

// Does not clear out_, so that csv() can put the header before the row. The columns must keep the
// order in which csv() writes its cells.
void RecordFormatter::appendCsvHeader(const Record& r) {
    out_ += "time,address,run,seq";
    for (const Name& n : valueNames_) {
        out_ += ',';
        out_ += CsvCell(n.name);
    }
    out_ += ",error";
    // The alarm's column comes with the alarm's state, which every record
    // of a poll with an alarm band carries.
    if (r.alarm) out_ += ",alarm";
    for (const Name& n : trailingNames_) {
        out_ += ',';
        out_ += CsvCell(n.name);
    }
    out_ += '\n';
}

std::string_view RecordFormatter::csv(const Record& r, bool header) {
    out_.clear();
    if (header) appendCsvHeader(r);
    appendTime(r.time);
    out_ += ',';
    AppendNumber(out_, r.address);
    out_ += ',';
    appendQuotedRun(r, false);
    out_ += ',';
    AppendNumber(out_, r.seq);
    // Runs over the whole table, unlike json(): with three values in the table and a count of 1,
    // the row has one filled cell and two empty ones, and error stays under its header.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        out_ += ',';
        if (r.values && i < r.values->count) AppendValue(out_, values_[i].reg, r.values->value[i]);
    }
    out_ += ',';
    if (!r.outcome.ok()) {
        const std::string word = OutcomeWord(r.outcome);
        out_ += Plain(word) ? word : CsvCell(word);
    }
    // No empty cell stands in for a missing alarm, so a header fits just those rows that agree
    // with its record on having one.
    if (r.alarm) {
        out_ += ',';
        out_ += instrument::AlarmWord(*r.alarm);
    }
    for (const TrailingField& t : trailing_) {
        out_ += ',';
        scratch_.clear();
        if (t.text(r, scratch_)) out_ += CsvCell(scratch_);
    }
    out_ += '\n';
    return out_;
}

std::string_view RecordFormatter::text(const Record& r) {
    const bool values = r.values.has_value();
    const bool error = !r.outcome.ok();
    std::size_t width = values ? valuesWidth_ : kAddressWidth;
    if (error) width = std::max(width, kErrorWidth);
    // The trailing fields' texts first: their names widen the column.
    std::uint64_t present = 0;
    if (!trailing_.empty()) {
        trailingTexts_.resize(trailing_.size());
        for (std::size_t i = 0; i < trailing_.size() && i < 64; ++i) {
            trailingTexts_[i].clear();
            if (!trailing_[i].text(r, trailingTexts_[i])) continue;
            present |= std::uint64_t{1} << i;
            width = std::max(width, trailingNames_[i].name.size());
        }
    }
    // Comes after all widening, because the names are padded for one final width.
    const TextNames& names = textNames(width);
    out_.clear();
    out_ += names.time;
    appendTime(r.time);
    out_ += '\n';
    out_ += names.address;
    AppendNumber(out_, r.address);
    out_ += '\n';
    out_ += names.run;
    out_ += r.run;
    out_ += '\n';
    out_ += names.seq;
    AppendNumber(out_, r.seq);
    out_ += '\n';
    if (values) {
        for (std::size_t i = 0; i < values_.size() && i < r.values->count; ++i) {
            out_ += names.values[i];
            AppendValue(out_, values_[i].reg, r.values->value[i]);
            out_ += '\n';
        }
    }
    if (error) {
        out_ += names.error;
        out_ += OutcomeWord(r.outcome);
        out_ += '\n';
    }
    // "alarm" is narrower than "address": it never widens the column.
    if (r.alarm) {
        out_ += names.alarm;
        out_ += instrument::AlarmWord(*r.alarm);
        out_ += '\n';
    }
    for (std::size_t i = 0; i < trailing_.size(); ++i) {
        if (!(present & (std::uint64_t{1} << i))) continue;
        appendPadded(trailingNames_[i].name, width);
        out_ += trailingTexts_[i];
        out_ += '\n';
    }
    out_ += '\n';
    return out_;
}

std::string RecordJson(const Record& r) {
    RecordFormatter f;
    // The copy is needed: the view points into f, which is gone once this returns.
    return std::string(f.json(r));
}

}  // namespace ph::cli
