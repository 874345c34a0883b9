/*
 * Gives the pH of a calibration buffer at a temperature by linear interpolation in one of two
 * fixed tables, plus the names and ranges that go with them. BufferPh picks the table, Interpolate
 * finds the two rows around the temperature, and Round3 settles the last digit. The rows must stay
 * in ascending temperature, since both the search and the range functions rely on it.
 */
#include "instrument/buffers.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ph::instrument {

namespace {

struct Row {
    double celsius;
    double acidic, neutral, alkaline;
};

// HJ 1147-2020, cross-checked against the NIST table of Foxboro MI 611-211.
constexpr std::array<Row, 7> kNist{{
    {10, 3.996, 6.921, 9.330},
    {15, 3.996, 6.898, 9.276},
    {20, 3.998, 6.879, 9.226},
    {25, 4.003, 6.864, 9.182},
    {30, 4.010, 6.852, 9.142},
    {35, 4.019, 6.844, 9.105},
    {40, 4.029, 6.838, 9.072},
}};

// Foxboro instruction MI 611-211 (October 2005), table 7.
constexpr std::array<Row, 11> kUs{{
    {0, 4.00, 7.12, 10.32},
    {5, 4.00, 7.09, 10.25},
    {10, 4.00, 7.06, 10.18},
    {15, 4.00, 7.04, 10.12},
    {20, 4.00, 7.02, 10.06},
    {25, 4.00, 7.00, 10.01},
    {30, 4.01, 6.99, 9.97},
    {35, 4.02, 6.99, 9.93},
    {40, 4.03, 6.98, 9.89},
    {45, 4.04, 6.98, 9.86},
    {50, 4.06, 6.97, 9.83},
}};

double Of(const Row& r, Buffer b) {
    switch (b) {
        case Buffer::Acidic: return r.acidic;
        case Buffer::Neutral: return r.neutral;
        case Buffer::Alkaline: return r.alkaline;
    }
    return r.neutral;
}

template <std::size_t N>
std::optional<double> Interpolate(const std::array<Row, N>& t, Buffer b, double c) {
    // Negated so that a NaN temperature is turned away with those outside the table.
    if (!(c >= t.front().celsius && c <= t.back().celsius)) return std::nullopt;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const Row& lo = t[i];
        const Row& hi = t[i + 1];
        // Skips on to the first pair whose upper row reaches c, which is then the pair around it.
        if (c > hi.celsius) continue;
        // On a row the table's own value is given, with no arithmetic that could shift it.
        if (c == lo.celsius) return Round3(Of(lo, b));
        if (c == hi.celsius) return Round3(Of(hi, b));
        // Neutral "nist" buffer at 17.5: f is 0.5 between 6.898 and 6.879, which gives 6.8885 and
        // rounds to 6.889.
        const double f = (c - lo.celsius) / (hi.celsius - lo.celsius);
        return Round3(Of(lo, b) + f * (Of(hi, b) - Of(lo, b)));
    }
    // With two rows or more the loop has returned by now; this serves a table of one row.
    return Round3(Of(t.back(), b));
}

}  // namespace

std::optional<BufferSet> BufferSetNamed(std::string_view name) {
    if (name == "nist") return BufferSet::Nist;
    if (name == "us") return BufferSet::Us;
    return std::nullopt;
}

const char* BufferSetName(BufferSet set) { return set == BufferSet::Nist ? "nist" : "us"; }

const char* NominalText(BufferSet set, Buffer b) {
    if (set == BufferSet::Nist) return b == Buffer::Acidic ? "4.01" : b == Buffer::Neutral ? "6.86" : "9.18";
    return b == Buffer::Acidic ? "4.00" : b == Buffer::Neutral ? "7.00" : "10.01";
}

// The same figures as NominalText, held separately: a change to one needs the other changed too.
double Nominal(BufferSet set, Buffer b) {
    if (set == BufferSet::Nist) return b == Buffer::Acidic ? 4.01 : b == Buffer::Neutral ? 6.86 : 9.18;
    return b == Buffer::Acidic ? 4.00 : b == Buffer::Neutral ? 7.00 : 10.01;
}

double TableMinC(BufferSet set) { return set == BufferSet::Nist ? kNist.front().celsius : kUs.front().celsius; }
double TableMaxC(BufferSet set) { return set == BufferSet::Nist ? kNist.back().celsius : kUs.back().celsius; }

std::string TableRangeText(BufferSet set) {
    char buf[48];
    // The literal is split before the C because C is a hex digit and would be read as part of the
    // \xB0 escape.
    std::snprintf(buf, sizeof buf, "%g to %g \xC2\xB0""C", TableMinC(set), TableMaxC(set));
    return buf;
}

std::optional<double> BufferPh(BufferSet set, Buffer b, double celsius) {
    return set == BufferSet::Nist ? Interpolate(kNist, b, celsius) : Interpolate(kUs, b, celsius);
}

double Round3(double v) {
    // A hair past the half so that a value that reads as 6.8885 but is
    // held as 6.88849999... rounds as it reads; far below a table's step.
    const double n = v * 1000;
    // The nudge takes the sign of the value, so that negative halves also round away from zero.
    return std::round(n + (n >= 0 ? 1e-7 : -1e-7)) / 1000;
}

double NernstMvPerPh(double celsius) { return 0.198416 * (celsius + 273.15); }

}  // namespace ph::instrument
