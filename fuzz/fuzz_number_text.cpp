// Operator text through the number reader, every conversion and
// formatter that follows it, and the two calculations built on them.
//
// The whole input is one box's text. Split at '\n' it is also the four
// calibration boxes (acidic pH, alkaline voltage, acidic voltage,
// alkaline pH) and, first line, a parameter value.

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "protocol/calibration.h"
#include "protocol/number_text.h"

namespace {

const ph::NumberFormat kDot{"."};
const ph::NumberFormat kComma{","};
const ph::NumberFormat kTwoByte{"\xD9\xAB"};  // a separator outside ASCII
const ph::NumberFormat* const kFormats[] = {&kDot, &kComma, &kTwoByte};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameValue(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Whole-number text: an optional '-', then digits, no "-0", and it reads
// back as exactly the value it was made from.
void CheckWholeText(const std::string& text, double whole) {
    PH_FUZZ_CHECK(!text.empty());
    const std::size_t first = text[0] == '-' ? 1 : 0;
    PH_FUZZ_CHECK(first < text.size());
    for (std::size_t i = first; i < text.size(); ++i) PH_FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
    PH_FUZZ_CHECK(text != "-0");
    const auto back = ph::ParseNumber(text, kDot);
    PH_FUZZ_CHECK(back && *back == whole);
}

// The conversions checked against the C library's own: nearbyint in the
// default rounding mode rounds halves to even.
void CheckConversions(double x) {
    PH_FUZZ_CHECK(std::isfinite(x));
    const double floored = ph::FloorWhole(x);
    // x - floored may round to 1 (-1e-51 floors to -1), so compare the
    // other way round; beyond 2^53 every double is whole already.
    PH_FUZZ_CHECK(std::floor(floored) == floored && floored <= x && (floored == x || x < floored + 1));
    const double rounded = ph::RoundHalfEven(x);
    PH_FUZZ_CHECK(rounded == std::nearbyint(x));

    const auto fb = ph::FloorToByte(x);
    PH_FUZZ_CHECK(fb.has_value() == (x >= 0 && x < 256));
    if (fb) PH_FUZZ_CHECK(*fb == floored);
    const auto rb = ph::RoundToByte(x);
    PH_FUZZ_CHECK(rb.has_value() == (rounded >= 0 && rounded <= 255));
    if (rb) PH_FUZZ_CHECK(*rb == rounded);

    CheckWholeText(ph::FormatWhole(floored), floored);
    CheckWholeText(ph::FormatWhole(rounded), rounded);

    if (floored >= 0 && floored <= std::numeric_limits<unsigned>::max()) {
        const unsigned v = static_cast<unsigned>(floored);
        for (const ph::NumberFormat* fmt : kFormats) {
            const std::string text = ph::FormatHundredths(v, *fmt);
            const std::string& sep = fmt->decimalSeparator;
            PH_FUZZ_CHECK(text.size() >= sep.size() + 3);
            PH_FUZZ_CHECK(text.compare(text.size() - 2 - sep.size(), sep.size(), sep) == 0);
            // What the box shows reads back as the register's value.
            const auto back = ph::ParseNumber(text, *fmt);
            PH_FUZZ_CHECK(back && std::nearbyint(*back * 100) == v);
        }
    }
}

void CheckSingle(const std::optional<double>& d, const std::optional<float>& f) {
    if (!f) {
        // Only a value beyond single precision is refused by one reader
        // and not the other.
        PH_FUZZ_CHECK(!d || std::fabs(*d) > FLT_MAX);
        return;
    }
    PH_FUZZ_CHECK(std::isfinite(*f));
    PH_FUZZ_CHECK(d.has_value());
    if (std::fabs(*d) > FLT_MAX) {
        PH_FUZZ_CHECK(std::fabs(*f) == FLT_MAX);
        return;
    }
    // Rounding the text once to float and once via double may differ by
    // at most one step.
    const float viaDouble = static_cast<float>(*d);
    PH_FUZZ_CHECK(*f == viaDouble || *f == std::nextafter(viaDouble, FLT_MAX) ||
                  *f == std::nextafter(viaDouble, -FLT_MAX));
    CheckConversions(*f);
}

void CheckParse(std::string_view text) {
    const auto dot = ph::ParseNumber(text, kDot);
    if (dot) {
        // Nothing but a plain decimal gets through: the C reader, given
        // the trimmed text, must read it all and agree on the value.
        const std::string plain(Trimmed(text));
        for (char c : plain)
            PH_FUZZ_CHECK((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E');
        char* end = nullptr;
        const double c = std::strtod(plain.c_str(), &end);
        PH_FUZZ_CHECK(end == plain.c_str() + plain.size());
        PH_FUZZ_CHECK(c == *dot);
    }
    for (const ph::NumberFormat* fmt : kFormats) {
        const auto d = ph::ParseNumber(text, *fmt);
        if (d) CheckConversions(*d);
        CheckSingle(d, ph::ParseSingle(text, *fmt));
        if (fmt == &kDot) continue;
        // '.' is read whatever the system's separator ...
        if (dot) PH_FUZZ_CHECK(SameValue(d, dot));
        // ... and the system's separator reads as '.' would.
        const std::string& sep = fmt->decimalSeparator;
        const std::size_t at = text.find(sep);
        if (d && at != std::string_view::npos) {
            std::string asDot(text);
            asDot.replace(at, sep.size(), ".");
            PH_FUZZ_CHECK(SameValue(d, ph::ParseNumber(asDot, kDot)));
        }
    }
}

void CheckParameter(std::string_view text, const ph::NumberFormat& fmt) {
    const auto f = ph::ParseSingle(text, fmt);
    const ph::ParameterValue p = ph::ParameterWriteValue(text, fmt);
    if (!f) {
        PH_FUZZ_CHECK(!p.value && p.error == ph::ParameterError::NotNumber);
        return;
    }
    if (*f > 65535.0f || *f < -65535.0f) {
        PH_FUZZ_CHECK(!p.value && p.error == ph::ParameterError::OutOfRange);
        return;
    }
    PH_FUZZ_CHECK(p.value.has_value());
    if (*f >= 0) {
        PH_FUZZ_CHECK(*p.value == std::nearbyint(*f));
    } else {
        // A negative value goes out as its two's complement; what that
        // register means must stay within half a step of the text, plus
        // what single precision loses near 65536 (2^-8).
        const double meant = *p.value == 0 ? 0.0 : *p.value - 65536.0;
        PH_FUZZ_CHECK(std::fabs(meant - *f) <= 0.5 + 1.0 / 256);
    }
}

void CheckCalibration(const std::vector<std::string_view>& box, const ph::NumberFormat& fmt) {
    const auto result = ph::ComputeCoefficients(box[0], box[1], box[2], box[3], fmt);
    const auto acidicPh = ph::ParseSingle(box[0], fmt);
    const auto h = ph::ParseNumber(box[1], fmt);
    const auto l = ph::ParseNumber(box[2], fmt);
    const auto alkalinePh = ph::ParseNumber(box[3], fmt);
    if (!acidicPh || !h || !l || !alkalinePh || *acidicPh == 7.0f || *alkalinePh == 7.0) {
        PH_FUZZ_CHECK(!result);
        return;
    }
    if (!result) return;  // a result too large for a double
    const auto scaling = ph::ParseNumber(result->scaling, kDot);
    const auto v0 = ph::ParseNumber(result->voltageAtPh0, kDot);
    PH_FUZZ_CHECK(scaling && v0);
    CheckWholeText(result->scaling, *scaling);
    CheckWholeText(result->voltageAtPh0, *v0);
    // Zero volts gives a zero coefficient whichever side of 7 the pH is.
    if (std::floor(*h) == 0) PH_FUZZ_CHECK(result->scaling == "0");
    if (std::floor(*l) == 0) PH_FUZZ_CHECK(result->voltageAtPh0 == "0");
    // The sign follows volts over span: alkaline pH above 7 keeps it.
    if (std::floor(*h) > 0 && *alkalinePh > 7) PH_FUZZ_CHECK(*scaling >= 0);
    if (std::floor(*h) > 0 && *alkalinePh < 7) PH_FUZZ_CHECK(*scaling < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The checks rely on round-to-nearest, which the process starts in.
    PH_FUZZ_CHECK(std::fegetround() == FE_TONEAREST);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckParse(text);

    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (lines.size() < 4) {
        const std::size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    if (lines.size() > 1)
        for (std::string_view line : lines) CheckParse(line);
    while (lines.size() < 4) lines.push_back({});

    for (const ph::NumberFormat* fmt : kFormats) {
        CheckParameter(lines[0], *fmt);
        CheckCalibration(lines, *fmt);
    }
    return 0;
}
