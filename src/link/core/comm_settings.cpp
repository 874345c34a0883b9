/*
 * Reads and writes the one-line port and rate text. ParseCommSet calls ReadField twice with a
 * shared position, so the first call must leave it just past the comma for the second.
 */
#include "link/core/comm_settings.h"

namespace ph {

namespace {

// One field: blanks, then decimal digits, then optional blanks up to the
// terminator. Returns the value and moves pos past the terminator.
std::optional<std::int16_t> ReadField(std::string_view s, std::size_t& pos, bool last) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    long value = 0;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        // Checked after each digit, so value never passes 327679 and cannot overflow a long. A
        // rate of 38400 is refused here.
        if (value > 32767) return std::nullopt;
        ++pos;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (!last) {
        if (pos >= s.size() || s[pos] != ',') return std::nullopt;
        ++pos;
    } else if (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') {
        // After the last number only blanks may come before the line end or the end of the text;
        // what follows the line end is not looked at.
        return std::nullopt;
    }
    return static_cast<std::int16_t>(value);
}

}  // namespace

// For "4,19200" and CR LF, the first field gives 4 and leaves pos at 2; the second gives 19200 and
// stops at the CR.
std::optional<CommSettings> ParseCommSet(std::string_view content) {
    std::size_t pos = 0;
    const auto port = ReadField(content, pos, false);
    if (!port) return std::nullopt;
    const auto rate = ReadField(content, pos, true);
    if (!rate) return std::nullopt;
    return CommSettings{*port, *rate};
}

std::string FormatCommSet(const CommSettings& s) {
    return std::to_string(s.port) + "," + std::to_string(s.rate) + "\r\n";
}

std::string SettingsText(std::int16_t rate) { return std::to_string(rate) + ",N,8,1"; }

}  // namespace ph
