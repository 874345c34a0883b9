/*
 * Turns the voltages read in the calibration buffers into figures, a verdict and the reasons
 * behind it. JudgeSlope takes one slope for each half through the neutral buffer and, given the
 * scale, compares both with the Nernst slope; without it the halves are compared with each other
 * and with an earlier record. JudgeOffset serves the step that has a single buffer. Verdicts are
 * taken from the unrounded values, and Round3 touches just the figures kept in the result.
 */
#include "instrument/health.h"

#include <cmath>
#include <cstdio>

#include "instrument/buffers.h"

namespace ph::instrument {

std::string OneDecimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The rank decides which finding wins when several apply: a worn offset (1) beside a slope that
// asks for cleaning (2) ends as cleaning. An unknown text ranks 0, so a new verdict needs its own
// line here or Worse will never raise to it.
int VerdictRank(const std::string& v) {
    if (v == kGood) return 0;
    if (v == kUnjudged) return 0;
    if (v == kWorn) return 1;
    if (v == kClean) return 2;
    if (v == kService) return 3;
    if (v == kRefused) return 4;
    return 0;
}

const char* SlopeVerdict(double p) {
    if (p >= 95 && p <= 105) return kGood;
    if (p >= 90 && p < 95) return kClean;
    if (p >= 85 && p < 90) return kService;
    // Reached below 85, above 105 and for NaN, which fails every comparison above.
    return kRefused;
}

const char* OffsetVerdict(double mv) {
    // The sign is dropped, so -45 mV and 45 mV are both worn.
    const double a = std::fabs(mv);
    if (a <= 30) return kGood;
    if (a <= 60) return kWorn;
    return kRefused;
}

namespace {

// Raises the verdict and never lowers it; on equal rank the earlier one stays.
void Worse(HealthResult& r, const char* v) {
    if (VerdictRank(v) > VerdictRank(r.verdict)) r.verdict = v;
}

}  // namespace

HealthResult JudgeSlope(const HealthInput& in) {
    HealthResult r;
    r.verdict = in.mvPerCount ? kGood : kUnjudged;
    Health& h = r.figures;
    const double alk = (in.alkaline.voltage - in.neutral.voltage) / (in.alkaline.ph - in.neutral.ph);
    const double acid = (in.acidic.voltage - in.neutral.voltage) / (in.acidic.ph - in.neutral.ph);
    h.alkalineCountsPerPh = Round3(alk);
    h.acidicCountsPerPh = Round3(acid);
    // The counts rise with pH; a half that falls is a reversed electrode
    // or buffers swapped, whatever its size.
    bool reversed = false;
    for (const auto& [name, s] : {std::pair<const char*, double>{"alkaline", alk}, {"acidic", acid}}) {
        // Written as a negation so that a flat half (0) and a NaN are caught along with a falling
        // one.
        if (!(s > 0)) {
            r.reasons.push_back(std::string("the ") + name + " half's voltage does not rise with the pH (reversed sign)");
            reversed = true;
        }
    }
    // Set before the bands are looked at: the percentages below use the size of the slope, so a
    // reversed half may well score 98 %, and Worse cannot bring the verdict back from refused.
    if (reversed) r.verdict = kRefused;
    if (in.mvPerCount) {
        h.mvPerCount = *in.mvPerCount;
        const double nernst = NernstMvPerPh(in.celsius);
        // At a Nernst slope of 59.16 mV/pH, 110 counts/pH with 0.5 mV a count is 55 mV/pH, or 93.0
        // %, which asks for cleaning.
        const double pa = std::fabs(alk) * *in.mvPerCount / nernst * 100;
        const double pc = std::fabs(acid) * *in.mvPerCount / nernst * 100;
        h.alkalinePercent = Round3(pa);
        h.acidicPercent = Round3(pc);
        for (const auto& [name, p] : {std::pair<const char*, double>{"alkaline", pa}, {"acidic", pc}}) {
            const char* v = SlopeVerdict(p);
            if (v != kGood) {
                r.reasons.push_back(std::string(name) + " slope " + OneDecimal(p) + " % of Nernst at " +
                                    OneDecimal(in.celsius) + " \xC2\xB0" "C: " + v);
            }
            Worse(r, v);
        }
        if (in.neutralRaw) {
            // The electrode at pH 7: the raw voltage in the neutral buffer
            // carried to pH 7 along the half that spans it.
            const double s = in.neutral.ph <= 7 ? alk : acid;
            // A raw 10 counts at pH 6.86 with 100 counts/pH gives 10 + 100 * 0.14 = 24 counts at
            // pH 7, or 12 mV at 0.5 mV a count.
            const double mv = (*in.neutralRaw + s * (7 - in.neutral.ph)) * *in.mvPerCount;
            h.offsetMv = Round3(mv);
            const char* v = OffsetVerdict(mv);
            if (v != kGood) r.reasons.push_back("offset " + OneDecimal(mv) + " mV at pH 7: " + v);
            Worse(r, v);
        }
    } else if (!reversed) {
        // Both slopes are above 0 here, since a reversed half skips this branch, so the mean
        // cannot be 0. Slopes of 100 and 90 give 10 / 95, or 10.5 % apart, and a reason; the
        // verdict stays unjudged.
        const double mean = (std::fabs(alk) + std::fabs(acid)) / 2;
        const double apart = std::fabs(std::fabs(alk) - std::fabs(acid)) / mean * 100;
        h.halvesApartPercent = Round3(apart);
        if (apart > 10) {
            r.reasons.push_back("the halves differ by " + OneDecimal(apart) + " % (alkaline " + OneDecimal(alk) +
                                ", acidic " + OneDecimal(acid) + " counts/pH)");
        }
        if (in.first) {
            const Health& f = in.first->health;
            const std::string date = in.first->time.substr(0, 10);
            if (f.alkalineCountsPerPh && *f.alkalineCountsPerPh != 0)
                r.reasons.push_back("alkaline slope " + OneDecimal(alk / *f.alkalineCountsPerPh * 100) +
                                    " % of its first recorded calibration on " + date);
            if (f.acidicCountsPerPh && *f.acidicCountsPerPh != 0)
                r.reasons.push_back("acidic slope " + OneDecimal(acid / *f.acidicCountsPerPh * 100) +
                                    " % of its first recorded calibration on " + date);
        }
    }
    return r;
}

HealthResult JudgeOffset(double neutralPh, double neutralRaw, double celsius, double mvPerCount) {
    HealthResult r;
    r.verdict = kGood;
    // A raw 0 in buffer 6.86 still means 59.16 * 0.14 = 8.3 mV at pH 7 when the Nernst slope is
    // 59.16.
    const double mv = neutralRaw * mvPerCount + NernstMvPerPh(celsius) * (7 - neutralPh);
    r.figures.mvPerCount = mvPerCount;
    r.figures.offsetMv = Round3(mv);
    const char* v = OffsetVerdict(mv);
    if (v != kGood) r.reasons.push_back("offset " + OneDecimal(mv) + " mV at pH 7: " + v);
    r.verdict = v;
    return r;
}

// First means first in the vector, not earliest by time, so the caller's order matters. The record
// is returned as a copy.
std::optional<CalibrationRecord> FirstWithSlopes(const std::vector<CalibrationRecord>& records, int address) {
    for (const CalibrationRecord& r : records)
        if (r.address == address && r.health.alkalineCountsPerPh && r.health.acidicCountsPerPh) return r;
    return std::nullopt;
}

}  // namespace ph::instrument
