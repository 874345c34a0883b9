// calibrations: the calibration record listed (text, csv, json), or
// written as one self-contained printable page.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "instrument/calibration_record.h"
#include "instrument/health.h"
#include "process/exit_codes.h"

namespace ph::cli {

namespace {

using instrument::CalibrationRecord;

// A missing figure becomes empty text, which RowOf turns into a field that is not present. So "not
// known" stays distinct from a measured 0.0.
std::string Figure(const std::optional<double>& v) { return v ? instrument::OneDecimal(*v) : std::string(); }

// A parameter that was not written gives empty text, while one written as 0 gives "0" and still
// counts as present. The lookup uses find, so asking never adds a key.
std::string Param(const std::map<std::string, int>& p, const char* name) {
    const auto it = p.find(name);
    return it == p.end() ? std::string() : std::to_string(it->second);
}

std::string Numbers(const std::vector<double>& v) {
    std::string out;
    for (double d : v) {
        char buf[32];
        // %g keeps at most six significant digits and drops trailing zeros, so 4.0 prints as "4"
        // and 7.01 as "7.01".
        std::snprintf(buf, sizeof buf, "%g", d);
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

// The separator goes in only once some text has been gathered, so there is none at the front. An
// empty list gives empty text, which RowOf reads as absent.
std::string Joined(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

// One row per record; every row has every field, so csv keeps its columns.
Fields RowOf(const CalibrationRecord& r) {
    // Presence is derived from the text alone, so a helper marks a value as missing by returning
    // an empty string. The third member tells numbers from text.
    auto num = [](const char* name, const std::string& text) { return Field{name, text, true, !text.empty()}; };
    auto txt = [](const char* name, const std::string& text) { return Field{name, text, false, !text.empty()}; };
    // The order here is the column order everywhere: in the listing, in the page's header and in
    // its rows. An absent value keeps its place as a field that is not present and is never left
    // out.
    return {
        txt("time", r.time),
        num("address", std::to_string(r.address)),
        txt("step", r.step),
        txt("result", r.result),
        txt("verdict", r.verdict),
        txt("buffer-set", r.bufferSet),
        num("temperature", r.temperature ? instrument::OneDecimal(*r.temperature) : ""),
        txt("buffers", Numbers(r.buffers)),
        txt("corrected", Numbers(r.corrected)),
        num("alkaline-counts-per-ph", Figure(r.health.alkalineCountsPerPh)),
        num("acidic-counts-per-ph", Figure(r.health.acidicCountsPerPh)),
        num("alkaline-percent", Figure(r.health.alkalinePercent)),
        num("acidic-percent", Figure(r.health.acidicPercent)),
        num("offset-mv", Figure(r.health.offsetMv)),
        num("coefficient", Param(r.written, instrument::kCoefficientName)),
        num("ph0-voltage", Param(r.written, instrument::kPh0VoltageName)),
        num("offset", Param(r.written, instrument::kOffsetName)),
        txt("operator", r.operatorName),
        txt("electrode", r.electrode),
        txt("buffer-lots", Joined(r.bufferLots, " ")),
        txt("check", r.check ? instrument::OneDecimal(r.check->measured) + (r.check->passed ? " passed" : " failed")
                             : std::string()),
        num("version", std::to_string(r.version)),
    };
}

// Works in one pass over the input, so the ampersands it puts out are not escaped a second time:
// "a<b" becomes "a&lt;b". Single quotes pass unchanged, so the result belongs in element text or
// in attributes with double quotes.
std::string Html(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Each half's slope over the calibrations that carry one: as a share of
// Nernst where the scale was known, else in counts per pH. Inline SVG,
// so the page needs nothing beside itself.
std::string SlopeChart(const std::vector<CalibrationRecord>& records) {
    struct Point {
        std::int64_t t;
        double alkaline, acidic;
    };
    std::vector<Point> points;
    bool percent = false;
    // One record with both shares switches the whole chart to percent. Records that have only
    // counts are then left out below, since the two units cannot share one axis.
    for (const CalibrationRecord& r : records)
        if (r.health.alkalinePercent && r.health.acidicPercent) percent = true;
    for (const CalibrationRecord& r : records) {
        const auto& h = r.health;
        // Without a time there is no place on the x axis. Such a record still appears in the
        // page's table.
        if (!r.unixMs) continue;
        if (percent && h.alkalinePercent && h.acidicPercent)
            points.push_back({*r.unixMs, *h.alkalinePercent, *h.acidicPercent});
        else if (!percent && h.alkalineCountsPerPh && h.acidicCountsPerPh)
            points.push_back({*r.unixMs, *h.alkalineCountsPerPh, *h.acidicCountsPerPh});
    }
    // This return also guards the code below, which reads points[0], front() and back().
    if (points.empty()) return "<p>No recorded calibration carries a slope yet.</p>\n";
    const double w = 720, hgt = 260, left = 60, right = 20, top = 20, bottom = 40;
    // The percent scale starts at 80 to 110 and only widens: a half at 72 moves the bottom to 72.
    // The counts scale has no fixed range, so it grows from the first point.
    double lo = percent ? 80 : points[0].alkaline, hi = percent ? 110 : points[0].alkaline;
    for (const Point& p : points) {
        lo = std::min({lo, p.alkaline, p.acidic});
        hi = std::max({hi, p.alkaline, p.acidic});
    }
    // Equal values would make y divide by zero. A single record with 200 counts in both halves
    // gets the scale 199 to 201. Percent scales span at least 30 and never come here.
    if (hi - lo < 1) {
        lo -= 1;
        hi += 1;
    }
    // The time axis runs from the first kept point to the last in record order, so it relies on
    // the records being in time order.
    const std::int64_t t0 = points.front().t, t1 = points.back().t;
    auto x = [&](std::int64_t t) {
        // With a single moment the division would be by zero, so the point goes to the middle of
        // the frame: 60 + 640 / 2 = 380.
        return t1 == t0 ? left + (w - left - right) / 2
                        : left + (w - left - right) * static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    };
    // SVG counts y downwards, so hi lands on the top edge. On a scale of 80 to 110, the value 95
    // gives 20 + 200 * 15 / 30 = 120.
    auto y = [&](double v) { return top + (hgt - top - bottom) * (hi - v) / (hi - lo); };
    auto num = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return std::string(buf);
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w) + "\" height=\"" + num(hgt) +
                      "\" viewBox=\"0 0 " + num(w) + " " + num(hgt) + "\" role=\"img\" aria-label=\"slope per half\">\n";
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(w - left - right) + "\" height=\"" +
           num(hgt - top - bottom) + "\" fill=\"none\" stroke=\"#888\"/>\n";
    if (percent) {
        // The makers' bands, so the ageing shows against them.
        for (const double edge : {85.0, 90.0, 95.0, 105.0}) {
            if (edge < lo || edge > hi) continue;
            svg += "<line x1=\"" + num(left) + "\" x2=\"" + num(w - right) + "\" y1=\"" + num(y(edge)) + "\" y2=\"" +
                   num(y(edge)) + "\" stroke=\"#ccc\" stroke-dasharray=\"4 3\"/>\n";
            svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y(edge) + 4) + "\" text-anchor=\"end\" font-size=\"11\">" +
                   num(edge) + " %</text>\n";
        }
    } else {
        for (const double v : {lo, hi}) {
            svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y(v) + 4) + "\" text-anchor=\"end\" font-size=\"11\">" +
                   num(v) + "</text>\n";
        }
    }
    const char* colours[] = {"#c0392b", "#2471a3"};
    // The index picks both value and colour, 0 for alkaline and 1 for acidic. The legend texts
    // below use the same colour indexes and must change with it.
    for (int half = 0; half < 2; ++half) {
        std::string path;
        for (const Point& p : points) {
            const double v = half == 0 ? p.alkaline : p.acidic;
            path += (path.empty() ? "" : " ") + num(x(p.t)) + "," + num(y(v));
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colours[half]) + "\" stroke-width=\"2\" points=\"" + path +
               "\"/>\n";
        // A polyline through one point draws no line, so the dots are what makes a lone
        // calibration visible.
        for (const Point& p : points) {
            const double v = half == 0 ? p.alkaline : p.acidic;
            svg += "<circle cx=\"" + num(x(p.t)) + "\" cy=\"" + num(y(v)) + "\" r=\"3\" fill=\"" + colours[half] + "\"/>\n";
        }
    }
    svg += "<text x=\"" + num(left) + "\" y=\"" + num(hgt - 12) + "\" font-size=\"11\" fill=\"" + colours[0] +
           "\">alkaline half</text>\n";
    svg += "<text x=\"" + num(left + 110) + "\" y=\"" + num(hgt - 12) + "\" font-size=\"11\" fill=\"" + colours[1] +
           "\">acidic half</text>\n";
    svg += "<text x=\"" + num(w - right) + "\" y=\"" + num(hgt - 12) + "\" font-size=\"11\" text-anchor=\"end\">" +
           std::string(percent ? "% of the Nernst slope" : "counts per pH") + "</text>\n";
    return svg + "</svg>\n";
}

std::string Report(const std::string& source, const std::vector<CalibrationRecord>& records) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Calibration record</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;color:#111}\n"
        "table{border-collapse:collapse;font-size:12px}\n"
        "th,td{border:1px solid #999;padding:2px 6px;text-align:left}\n"
        "th{background:#eee}\n.verdict{font-weight:bold}\n"
        "@media print{body{margin:1cm}h2{break-before:auto}tr{break-inside:avoid}}\n"
        "</style>\n</head>\n<body>\n";
    page += "<h1>Calibration record</h1>\n<p>" + Html(source) + ", " + std::to_string(records.size()) +
            " record(s).</p>\n";
    // The last matching record wins, so "latest" means last in record order, not the highest time.
    // The pointer refers into records, which must stay unchanged while it is used.
    const CalibrationRecord* latest = nullptr;
    for (const CalibrationRecord& r : records)
        if (r.step == "slope" || r.step == "offset") latest = &r;
    page += "<h2>Latest calibration</h2>\n";
    if (!latest) {
        page += "<p>None recorded.</p>\n";
    } else {
        page += "<table>\n";
        for (const Field& f : RowOf(*latest)) {
            // This table drops absent fields, whereas the full table further down prints an empty
            // cell to keep its columns aligned.
            if (!f.present) continue;
            page += "<tr><th>" + Html(f.name) + "</th><td" + (f.name == "verdict" ? " class=\"verdict\"" : "") + ">" +
                    Html(f.text) + "</td></tr>\n";
        }
        // The reasons are not part of RowOf, so they appear only here and not in the listing or
        // the full table.
        if (!latest->reasons.empty())
            page += "<tr><th>reasons</th><td>" + Html(Joined(latest->reasons, "; ")) + "</td></tr>\n";
        page += "</table>\n";
    }
    page += "<h2>Slope of each half over time</h2>\n" + SlopeChart(records);
    page += "<h2>All calibrations</h2>\n<table>\n<tr>";
    // An empty record is enough for the header, because RowOf gives the same names in the same
    // order whatever the record holds.
    const Fields header = RowOf(CalibrationRecord{});
    for (const Field& f : header) page += "<th>" + Html(f.name) + "</th>";
    page += "</tr>\n";
    for (const CalibrationRecord& r : records) {
        page += "<tr>";
        for (const Field& f : RowOf(r)) page += "<td>" + Html(f.present ? f.text : "") + "</td>";
        page += "</tr>\n";
    }
    return page + "</table>\n</body>\n</html>\n";
}

}  // namespace

int RunCalibrations(const Context& c) {
    const CliOptions& o = c.options;
    const instrument::RecordFile f = instrument::ReadRecordFile(o.record);
    if (!f.ok) {
        Say("calibrations: " + f.error);
        return kExitUsage;
    }
    // Problems are told but stop nothing: the remaining records are still used and the exit code
    // is not changed by them.
    for (const std::string& p : f.problems) Say(p + " (passed over)");
    // A report replaces the listing: this branch returns before standard output is opened.
    if (!o.report.empty()) {
        const std::string page = Report(o.record, f.records);
        // O_NONBLOCK makes the open of a FIFO without a reader fail at once instead of waiting.
        // O_TRUNC empties an existing file before the new page is written.
        const int fd = ::open(o.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        bool ok = fd >= 0 && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        const int e = errno;
        // close stands on the left of && so that it runs even after a failed write. Its own
        // failure also counts, since some file systems report a write error only then.
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) {
            Say("--report: cannot write " + o.report + ": " + std::strerror(e));
            return kExitOutput;
        }
        return kExitOk;
    }
    const auto out = OpenStdout(c);
    if (!out) return kExitOutput;
    for (const CalibrationRecord& r : f.records) {
        if (!out->writeFields(RowOf(r))) {
            SayOutputFault(*out);
            return kExitOutput;
        }
    }
    return kExitOk;
}

}  // namespace ph::cli
