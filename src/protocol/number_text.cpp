#include "protocol/number_text.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace ph {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A Qt application sets the C locale from the environment, so the plain
// strtod would read "1.5" differently on a German desktop. Conversions go
// through a locale object of their own.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Checks the grammar and rewrites the text into the plain form that
// strtod reads: no blanks, '.' as the separator.
std::optional<std::string> Normalise(std::string_view text, const NumberFormat& fmt) {
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && IsBlank(text[i])) ++i;
    while (end > i && IsBlank(text[end - 1])) --end;
    std::string out;
    out.reserve(end - i);
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') out += '-';
        ++i;
    }
    auto atSeparator = [&](std::size_t at) -> std::size_t {
        if (at < end && text[at] == '.') return 1;
        const std::string& sep = fmt.decimalSeparator;
        if (!sep.empty() && sep != "." && text.substr(at, sep.size()) == sep) return sep.size();
        return 0;
    };
    std::size_t digits = 0;
    while (i < end && IsDigit(text[i])) { out += text[i++]; ++digits; }
    if (std::size_t len = atSeparator(i)) {
        out += '.';
        i += len;
        while (i < end && IsDigit(text[i])) { out += text[i++]; ++digits; }
    }
    if (digits == 0) return std::nullopt;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-') out += '-';
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < end && IsDigit(text[i])) { out += text[i++]; ++expDigits; }
        if (expDigits == 0) return std::nullopt;
    }
    if (i != end) return std::nullopt;
    return out;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text, const NumberFormat& fmt) {
    const auto plain = Normalise(text, fmt);
    if (!plain) return std::nullopt;
    const double value = strtod_l(plain->c_str(), nullptr, CLocale());
    // Overflow gives HUGE_VAL: that is no number. Underflow gives zero or a
    // denormal, which is what such a tiny text means.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> ParseSingle(std::string_view text, const NumberFormat& fmt) {
    const auto plain = Normalise(text, fmt);
    if (!plain) return std::nullopt;
    const float value = strtof_l(plain->c_str(), nullptr, CLocale());
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double FloorWhole(double x) { return std::floor(x); }

double RoundHalfEven(double x) {
    const double below = std::floor(x);
    const double diff = x - below;
    if (diff > 0.5) return below + 1;
    if (diff < 0.5) return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

std::optional<std::uint8_t> FloorToByte(double x) {
    const double whole = std::floor(x);
    if (!(whole >= 0 && whole <= 255)) return std::nullopt;
    return static_cast<std::uint8_t>(whole);
}

std::optional<std::uint8_t> RoundToByte(double x) {
    const double whole = RoundHalfEven(x);
    if (!(whole >= 0 && whole <= 255)) return std::nullopt;
    return static_cast<std::uint8_t>(whole);
}

std::string FormatWhole(double whole) {
    if (whole == 0 || !std::isfinite(whole)) return "0";
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return buf;
}

std::string FormatHundredths(unsigned value, const NumberFormat& fmt) {
    std::string text = std::to_string(value / 100);
    text += fmt.decimalSeparator;
    const unsigned cents = value % 100;
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

}  // namespace ph
