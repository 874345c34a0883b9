/*
 * Writes calibration records as one JSON object per line and reads them back. RecordLine builds
 * the text and AppendRecordLine puts it at the end of a file; ReadRecordFile loads a file,
 * ReadRecordText splits it and ParseRecordLine checks each line. A line that fails becomes a
 * problem message and the others are still read. The member names stand separately in the writer
 * and the reader, so a change to one has to be made in both.
 */
#include "instrument/calibration_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "instrument/json_line.h"

namespace ph::instrument {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when it is not
// one.
std::size_t Utf8At(const std::string& s, std::size_t i) {
    // Bytes are compared as unsigned, since plain char may be signed and 0xC3 would then be
    // negative.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    std::size_t n = 0;
    // Bounds for the second byte. Leads 0xE0 and 0xF0 raise the lower one to shut out overlong
    // forms; 0xED lowers the upper one against surrogates and 0xF4 against code points above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b == 0xE0) n = 3, lo = 0xA0;
    else if (b == 0xED) n = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) n = 3;
    else if (b == 0xF0) n = 4, lo = 0x90;
    else if (b == 0xF4) n = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) n = 4;
    else return 0;
    // The length is tested first, so a sequence cut off by the end of the string is refused before
    // its missing bytes are read.
    if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return n;
}

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // A name typed in a terminal of another encoding: a byte that is
            // no UTF-8 becomes U+FFFD, so that the line stays JSON every
            // reader takes, and the record is never lost to a listing.
            const std::size_t n = Utf8At(s, i);
            if (n == 0) {
                // Only this one byte is replaced; the loop then tries the next byte as a fresh
                // start.
                out += "\\ufffd";
            } else {
                out.append(s, i, n);
                // One less than the length, because the loop's own ++i steps over the last byte.
                i += n - 1;
            }
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Num(double v) {
    char buf[32];
    // Ten significant digits hide binary noise, so 4.01 stays "4.01", and still hold any 32-bit
    // integer exactly. A whole value has no decimal point.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Builds one object's members in order.
class Line {
public:
    // The value must already be JSON text, as it is put in unquoted. An empty out_ marks the first
    // member, which opens the brace instead of adding a comma.
    void raw(const char* name, const std::string& text) {
        out_ += (out_.empty() ? "{" : ", ") + Quoted(name) + ": " + text;
    }
    void text(const char* name, const std::string& v) { raw(name, Quoted(v)); }
    void textIf(const char* name, const std::string& v) {
        if (!v.empty()) text(name, v);
    }
    void number(const char* name, double v) { raw(name, Num(v)); }
    void numberIf(const char* name, const std::optional<double>& v) {
        if (v) number(name, *v);
    }
    // Gives "{}" when no member was added, which RecordLine uses to recognise an empty health
    // object.
    std::string close() const { return (out_.empty() ? "{" : out_) + "}"; }

private:
    std::string out_;
};

template <typename T, typename F>
std::string List(const std::vector<T>& items, F each) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + each(items[i]);
    return out + "]";
}

std::string Params(const std::map<std::string, int>& p) {
    // The coefficient before the pH 0 voltage before the offset, as the
    // lines have always listed them; any other name after.
    std::string out = "{";
    bool first = true;
    auto put = [&](const std::string& name, int v) {
        out += (first ? "" : ", ") + Quoted(name) + ": " + std::to_string(v);
        first = false;
    };
    // A name the map lacks is passed over, so an empty map comes out as "{}".
    for (const char* name : {kCoefficientName, kPh0VoltageName, kOffsetName})
        if (const auto it = p.find(name); it != p.end()) put(it->first, it->second);
    for (const auto& [name, v] : p)
        if (name != kCoefficientName && name != kPh0VoltageName && name != kOffsetName) put(name, v);
    return out + "}";
}

using Json = nlohmann::ordered_json;

// The member of that name, or nothing (also when this is no object).
const Json* Find(const Json& o, const char* name) {
    // Because this gives nothing for a non-object, callers may look up members before they have
    // checked the type.
    if (!o.is_object()) return nullptr;
    const auto it = o.find(name);
    return it == o.end() ? nullptr : &*it;
}

// Reading: each accessor fails the line with the member's name.
class Reader {
public:
    // Keeps a reference only: the parsed document must outlive the Reader.
    explicit Reader(const Json& o) : o_(o) {}
    std::string error;

    bool ok() const { return error.empty(); }
    void fail(const std::string& e) {
        // The first failure is kept. Later checks may go on and fail as well without hiding what
        // went wrong first.
        if (error.empty()) error = e;
    }
    const Json* get(const char* name) {
        const Json* v = Find(o_, name);
        // A member that is null counts as absent.
        return v && !v->is_null() ? v : nullptr;
    }
    void text(const char* name, std::string& out) {
        // An absent member leaves out as it was and is no failure; where one is required,
        // ParseRecordLine checks for it.
        if (const Json* v = get(name)) {
            if (v->is_string()) out = v->get<std::string>();
            else fail(std::string("\"") + name + "\" is not a text");
        }
    }
    void number(const char* name, std::optional<double>& out, const Json* in = nullptr) {
        // With in given, the member is looked up in that nested object instead of the line's own.
        const Json* v = in ? Find(*in, name) : get(name);
        if (!v || v->is_null()) return;
        if (v->is_number()) out = v->get<double>();
        else fail(std::string("\"") + name + "\" is not a number");
    }
    bool whole(const Json& v, int& out, const std::string& what) {
        const double d = v.is_number() ? v.get<double>() : 0.5;
        // 7.0 passes as 7 and 7.5 does not. The range is checked before the cast, because
        // converting a double that does not fit an int is undefined.
        if (d != std::floor(d) || std::fabs(d) > 2147483647.0) {
            fail(what + " is not a whole number");
            return false;
        }
        out = static_cast<int>(d);
        return true;
    }
    template <typename T, typename F>
    void list(const char* name, std::vector<T>& out, F each) {
        const Json* v = get(name);
        if (!v) return;
        if (!v->is_array()) {
            fail(std::string("\"") + name + "\" is not a list");
            return;
        }
        for (const Json& item : *v) {
            T t{};
            // Items already read stay in out, but the failure makes ParseRecordLine drop the whole
            // record.
            if (!each(item, t)) {
                fail(std::string("\"") + name + "\" holds a wrong item");
                return;
            }
            out.push_back(t);
        }
    }
    void params(const char* name, std::map<std::string, int>& out) {
        const Json* v = get(name);
        if (!v) return;
        if (!v->is_object()) {
            fail(std::string("\"") + name + "\" is not an object");
            return;
        }
        for (const auto& [key, value] : v->items()) {
            int n = 0;
            // The message names the inner key too, in the form "old".key.
            if (!whole(value, n, std::string("\"") + name + "\"." + key)) return;
            out[key] = n;
        }
    }

private:
    const Json& o_;
};

}  // namespace

// Lists the members in a fixed order. Time, address, step, buffers, voltages, old, new and result
// are written even when empty; the optional ones are left out, so their absence means that nothing
// was recorded.
std::string RecordLine(const CalibrationRecord& r) {
    Line l;
    // The version is that of this writer, not r.version: a record read from an older line and
    // written again carries the current number.
    l.number("version", kRecordVersion);
    l.text("time", r.time);
    l.number("address", r.address);
    l.textIf("port", r.port);
    l.text("step", r.step);
    l.textIf("operator", r.operatorName);
    l.textIf("electrode", r.electrode);
    l.textIf("buffer_set", r.bufferSet);
    if (!r.bufferLots.empty()) l.raw("buffer_lots", List(r.bufferLots, Quoted));
    l.numberIf("temperature", r.temperature);
    l.raw("buffers", List(r.buffers, Num));
    if (!r.corrected.empty()) l.raw("corrected", List(r.corrected, Num));
    l.raw("voltages", List(r.voltages, [](int v) { return std::to_string(v); }));
    if (!r.after.empty()) l.raw("after", List(r.after, [](int v) { return std::to_string(v); }));
    if (!r.stability.empty()) {
        l.raw("stability", List(r.stability, [](const Stability& s) {
                  return "{\"readings\": " + std::to_string(s.readings) + ", \"spread\": " + std::to_string(s.spread) +
                         ", \"seconds\": " + Num(s.seconds) + "}";
              }));
    }
    l.raw("old", Params(r.old));
    // The member is called "new" in the line and written in the struct.
    l.raw("new", Params(r.written));
    const Health& h = r.health;
    Line hl;
    hl.numberIf("alkaline_counts_per_ph", h.alkalineCountsPerPh);
    hl.numberIf("acidic_counts_per_ph", h.acidicCountsPerPh);
    hl.numberIf("mv_per_count", h.mvPerCount);
    hl.numberIf("alkaline_percent", h.alkalinePercent);
    hl.numberIf("acidic_percent", h.acidicPercent);
    hl.numberIf("offset_mv", h.offsetMv);
    hl.numberIf("halves_apart_percent", h.halvesApartPercent);
    const std::string health = hl.close();
    if (health != "{}") l.raw("health", health);
    l.textIf("verdict", r.verdict);
    if (!r.reasons.empty()) l.raw("reasons", List(r.reasons, Quoted));
    if (r.check) {
        l.raw("check", "{\"ph\": " + Num(r.check->ph) + ", \"measured\": " + Num(r.check->measured) +
                           ", \"passed\": " + (r.check->passed ? "true" : "false") + "}");
    }
    l.textIf("restored_at", r.restoredAt);
    l.text("result", r.result);
    l.textIf("tool_version", r.toolVersion);
    // The line break belongs to the record, so that AppendRecordLine can put out both in one
    // write.
    return l.close() + "\n";
}

// Reads every known member even after a failure and decides once at the end. Members it does not
// know are ignored.
ParsedRecord ParseRecordLine(std::string_view line) {
    ParsedRecord out;
    std::string error;
    const auto doc = ParseJsonLine(line, error);
    if (!doc) {
        out.error = "not JSON: " + error;
        return out;
    }
    if (!doc->is_object()) {
        out.error = "not a JSON object";
        return out;
    }
    Reader rd(*doc);
    CalibrationRecord r;
    if (const Json* v = rd.get("version")) {
        // There is no upper limit: a line with a higher version is read for the members known
        // here.
        if (!rd.whole(*v, r.version, "\"version\"") || r.version < 1) rd.fail("\"version\" is not 1 or above");
    }
    if (!rd.get("time")) rd.fail("no \"time\"");
    rd.text("time", r.time);
    r.unixMs = ParseIsoTime(r.time);
    // Asked only while nothing has failed; the time's text is kept as written, beside the
    // milliseconds parsed from it.
    if (rd.ok() && !r.unixMs) rd.fail("\"time\" is not an ISO 8601 time");
    if (const Json* v = rd.get("address")) rd.whole(*v, r.address, "\"address\"");
    else rd.fail("no \"address\"");
    rd.text("port", r.port);
    rd.text("step", r.step);
    if (rd.ok() && r.step.empty()) rd.fail("no \"step\"");
    rd.text("result", r.result);
    rd.text("operator", r.operatorName);
    rd.text("electrode", r.electrode);
    rd.text("buffer_set", r.bufferSet);
    rd.list("buffer_lots", r.bufferLots, [](const Json& v, std::string& s) {
        if (!v.is_string()) return false;
        s = v.get<std::string>();
        return true;
    });
    rd.number("temperature", r.temperature);
    auto number = [](const Json& v, double& d) {
        if (!v.is_number()) return false;
        d = v.get<double>();
        return true;
    };
    // The same rule as Reader::whole but without a message, since list() reports the failure under
    // the list's name.
    auto whole = [](const Json& v, int& n) {
        const double d = v.is_number() ? v.get<double>() : 0.5;
        if (d != std::floor(d) || std::fabs(d) > 2147483647.0) return false;
        n = static_cast<int>(d);
        return true;
    };
    rd.list("buffers", r.buffers, number);
    rd.list("corrected", r.corrected, number);
    rd.list("voltages", r.voltages, whole);
    rd.list("after", r.after, whole);
    rd.list("stability", r.stability, [&](const Json& v, Stability& s) {
        const Json* n = Find(v, "readings");
        const Json* sp = Find(v, "spread");
        const Json* sec = Find(v, "seconds");
        // Each pointer is tested before it is used, and all three members are required: an entry
        // without "seconds" fails the list and with it the line.
        return v.is_object() && n && whole(*n, s.readings) && sp && whole(*sp, s.spread) && sec && number(*sec, s.seconds);
    });
    rd.params("old", r.old);
    rd.params("new", r.written);
    if (const Json* h = rd.get("health")) {
        if (!h->is_object()) {
            rd.fail("\"health\" is not an object");
        } else {
            // Each figure may be missing on its own and then stays empty; one that is present must
            // be a number.
            rd.number("alkaline_counts_per_ph", r.health.alkalineCountsPerPh, h);
            rd.number("acidic_counts_per_ph", r.health.acidicCountsPerPh, h);
            rd.number("mv_per_count", r.health.mvPerCount, h);
            rd.number("alkaline_percent", r.health.alkalinePercent, h);
            rd.number("acidic_percent", r.health.acidicPercent, h);
            rd.number("offset_mv", r.health.offsetMv, h);
            rd.number("halves_apart_percent", r.health.halvesApartPercent, h);
        }
    }
    rd.text("verdict", r.verdict);
    rd.list("reasons", r.reasons, [](const Json& v, std::string& s) {
        if (!v.is_string()) return false;
        s = v.get<std::string>();
        return true;
    });
    if (const Json* c = rd.get("check")) {
        const Json* ph = Find(*c, "ph");
        const Json* m = Find(*c, "measured");
        const Json* p = Find(*c, "passed");
        CheckBuffer cb;
        // A check needs all three members with the right types; a partial one fails the line
        // instead of being read as no check.
        if (!c->is_object() || !ph || !number(*ph, cb.ph) || !m || !number(*m, cb.measured) || !p ||
            !p->is_boolean()) {
            rd.fail("\"check\" is not a check buffer");
        } else {
            cb.passed = p->get<bool>();
            r.check = cb;
        }
    }
    rd.text("restored_at", r.restoredAt);
    rd.text("tool_version", r.toolVersion);
    if (!rd.ok()) {
        out.error = rd.error;
        return out;
    }
    out.record = std::move(r);
    return out;
}

RecordFile ReadRecordText(const std::string& name, std::string_view text) {
    RecordFile f;
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line break is read like the others.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Blank lines are counted as well, so the number in a problem message is the one an editor
        // shows.
        ++number;
        // Takes files with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        ParsedRecord p = ParseRecordLine(line);
        if (p.record) f.records.push_back(std::move(*p.record));
        else f.problems.push_back(name + ":" + std::to_string(number) + ": " + p.error);
    }
    return f;
}

RecordFile ReadRecordFile(const std::string& path) {
    // Binary mode hands over the bytes unchanged; line ends are dealt with in ReadRecordText.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        RecordFile f;
        f.ok = false;
        f.error = "cannot read " + path + ": " + std::strerror(errno);
        return f;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        RecordFile f;
        f.ok = false;
        f.error = "cannot read " + path;
        return f;
    }
    return ReadRecordText(path, all.str());
}

std::string AppendRecordLine(const std::string& path, const std::string& line) {
    // O_APPEND places each write at the file's current end, whatever others have added. O_NONBLOCK
    // keeps a FIFO from stalling the program: with no reader the open fails with ENXIO, and a full
    // pipe fails the write with EAGAIN.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved before close, which can set errno itself.
    const int e = errno;
    // close stands to the left of && so that it runs even when the write has failed. An error it
    // reports makes the append a failure too.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) return {};
    return e == ENXIO    ? "no reader (a FIFO that nobody has open for reading)"
           : e == EAGAIN ? "its reader is not reading"
                         : std::strerror(e);
}

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before.
    y -= m <= 2;
    // Division rounded down for negative years as well: January of year 0 becomes year -1, in era
    // -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // From March on, every five months have 153 days, which the formula turns into the day of the
    // year. The -3 wraps in unsigned arithmetic and still gives m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 era is 4 and doe 135080, so 584388 +
    // 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n digits, with no sign or space allowed; a text too short is refused before it is
// indexed.
bool Digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

}  // namespace

// Takes a date alone or with a time, where seconds, fraction and zone are optional. A time without
// a zone is read as UTC, and a date alone as its midnight.
std::optional<std::int64_t> ParseIsoTime(std::string_view t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // The length is checked before t[4] and t[7] are read; the order of the conditions matters.
    if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
        !Digits(t, 8, 2, d))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    std::size_t at = 10;
    if (at < t.size()) {
        // Only a time may follow the date, so a zone directly after it is refused.
        if (t[at] != 'T' && t[at] != ' ') return std::nullopt;
        if (!Digits(t, at + 1, 2, h) || t.size() < at + 6 || t[at + 3] != ':' || !Digits(t, at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!Digits(t, at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < t.size() && t[at] == '.') {
                ++at;
                int scale = 100;
                std::size_t digits = 0;
                while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
                    // Scale runs 100, 10, 1 and then 0: ".25" gives 250 ms, and digits after the
                    // third are accepted but add nothing.
                    ms += (t[at] - '0') * scale;
                    scale /= 10;
                    ++at;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
            }
        }
        // Second 60 is let through for leap seconds and counts as the first second of the next
        // minute.
        if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    }
    int offsetMin = 0;
    if (at < t.size()) {
        if (t[at] == 'Z' && at + 1 == t.size()) {
            ++at;
        } else if (t[at] == '+' || t[at] == '-') {
            int oh = 0, om = 0;
            if (!Digits(t, at + 1, 2, oh)) return std::nullopt;
            std::size_t next = at + 3;
            // The colon is optional: +02:00 and +0200 mean the same.
            if (next < t.size() && t[next] == ':') ++next;
            if (!Digits(t, next, 2, om) || next + 2 != t.size() || oh > 23 || om > 59) return std::nullopt;
            offsetMin = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
            at = t.size();
        } else {
            return std::nullopt;
        }
    }
    if (at != t.size()) return std::nullopt;
    const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The offset is subtracted to reach UTC: 1970-01-02T01:00+02:00 gives 86400 + 3600 - 7200 =
    // 82800 seconds, which is 23:00 on 1 January.
    const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + s - offsetMin * 60;
    return secs * 1000 + ms;
}

}  // namespace ph::instrument
