/*
 * Decides whether a --port text could name a line, and for one that can't, builds a message with
 * the spelling to use. The checks run in order: an empty text, an existing path or an accepted
 * line URL passes at once, then COM names are judged, then anything with a scheme before ":/".
 * Whatever matches none of these passes as a path that may appear later.
 */
#include "cli/port_text.h"

#include <sys/stat.h>

#include <cctype>

#include "link/core/line_url.h"

namespace ph::cli {

namespace {

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// "com" and digits, in any case: a try at one of the window's names.
bool LooksLikeComName(const std::string& s) {
    if (s.size() < 4 || Lower(s.substr(0, 3)) != "com") return false;
    for (std::size_t i = 3; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// The letters before "://" (or before ":/" for a slash too few), when
// they could be a URL's scheme.
std::string SchemeOf(const std::string& s, std::size_t colon) {
    // A find() that met nothing arrives here as npos and gives an empty scheme, so the caller
    // returns before it uses the position.
    if (colon == 0 || colon == std::string::npos || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return {};
    }
    return s.substr(0, colon);
}

const char kLines[] = "a network line is rtu-over-tcp://HOST:PORT or tcp://HOST[:PORT]";

}  // namespace

std::string PortTextProblem(const std::string& port) {
    if (port.empty() || Exists(port) || LooksLikeLineUrl(port)) return {};
    const std::string range = "COM1 to COM" + std::to_string(kComPorts);
    if (LooksLikeComName(port)) {
        const bool upper = port.compare(0, 3, "COM") == 0;
        const std::string digits = port.substr(3);
        // The length is tested before stoi, so a long run of digits can't make it throw. COM0 and
        // COM01 fail on the leading zero, COM123 on its length.
        const bool inRange = digits[0] != '0' && digits.size() <= 2 && std::stoi(digits) >= 1 &&
                             std::stoi(digits) <= kComPorts;
        if (upper && inRange) return {};
        if (!upper && inRange) {
            return "--port: " + port + ": the window's ports are named in capitals, COM" + digits +
                   "; 'ph-sensor-cli ports' lists them";
        }
        return "--port: " + port + ": the window's ports are " + range + "; 'ph-sensor-cli ports' lists them";
    }
    const std::size_t sep = port.find(":/");
    const std::string scheme = SchemeOf(port, sep);
    if (scheme.empty()) return {};
    const std::string lower = Lower(scheme);
    const bool known = lower == "tcp" || lower == "rtu-over-tcp";
    const bool twoSlashes = port.compare(sep, 3, "://") == 0;
    if (known && !twoSlashes) {
        return "--port: " + port + " looks like a URL with one slash; write " + scheme + "://" + port.substr(sep + 2);
    }
    if (known) return "--port: " + port + ": the scheme is written in small letters; " + kLines;
    if (twoSlashes) return "--port: " + port + ": unknown scheme '" + scheme + "'; " + kLines;
    // An unknown scheme with one slash, such as "foo:/bar", may still be a path.
    return {};
}

}  // namespace ph::cli
