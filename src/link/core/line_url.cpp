/*
 * Turns a network line's URL into scheme, host and port, and back into text. ParseLineUrl takes
 * the scheme off, lets SplitHostPort divide the rest, then checks host and port itself, since the
 * split does not judge them. The first fault found ends the parse with a message quoting the text.
 */
#include "link/core/line_url.h"

#include "link/core/host_port.h"

namespace ph {

namespace {

constexpr const char* kRtuOverTcp = "rtu-over-tcp://";
constexpr const char* kModbusTcp = "tcp://";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Host names and addresses hold none of these; a URL that does is a typo
// or an attempt to smuggle something past the parser.
bool HostCharacterOk(char c) {
    // The range shuts out blanks, control characters and every byte from 0x7F up, so a host name
    // written in UTF-8 is refused.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '/' && c != '?' && c != '#' && c != '@' && c != '[' && c != ']';
}

}  // namespace

// Looks at the prefix alone; a text accepted here can still fail in ParseLineUrl.
bool LooksLikeLineUrl(const std::string& text) { return StartsWith(text, kRtuOverTcp) || StartsWith(text, kModbusTcp); }

LineUrlParse ParseLineUrl(const std::string& text) {
    LineUrlParse out;
    // Fills in the error and returns a copy of out, whose url is not assigned until every check
    // has passed.
    auto fail = [&](const std::string& why) {
        out.error = "'" + text + "': " + why;
        return out;
    };
    LineUrl url;
    std::string rest;
    if (StartsWith(text, kRtuOverTcp)) {
        url.scheme = LineScheme::RtuOverTcp;
        rest = text.substr(std::string(kRtuOverTcp).size());
    } else if (StartsWith(text, kModbusTcp)) {
        url.scheme = LineScheme::ModbusTcp;
        rest = text.substr(std::string(kModbusTcp).size());
    } else {
        return fail("expected rtu-over-tcp://HOST:PORT or tcp://HOST[:PORT]");
    }
    const link::HostPort split = link::SplitHostPort(rest);
    if (split.fault == link::HostPort::Fault::Malformed) {
        // The split reports one fault for two mistakes; whether a ']' occurs at all tells them
        // apart.
        return fail(rest.find(']') == std::string::npos ? "an IPv6 address needs its closing ']'"
                                                        : "expected ':PORT' after the address");
    }
    if (split.fault == link::HostPort::Fault::UnbracketedIpv6) {
        return fail("an IPv6 address goes in brackets, [ADDRESS]:PORT");
    }
    url.host = split.host;
    const std::string& port = split.port;
    const bool hasPort = split.hasPort;
    if (split.bracketed) {
        for (const char c : url.host) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return fail("not an IPv6 address in the brackets");
        }
        if (url.host.find(':') == std::string::npos) return fail("not an IPv6 address in the brackets");
    } else {
        for (const char c : url.host) {
            if (!HostCharacterOk(c)) return fail("the host holds a character no host name has");
        }
    }
    if (url.host.empty()) return fail("no host");
    if (url.host.size() > 253) return fail("the host name is longer than a host name can be");
    if (hasPort) {
        long n = 0;
        // Five digits at most keep n within 99999, so the sum cannot overflow. A colon with
        // nothing after it is an error and does not fall back to the default port.
        if (port.empty() || port.size() > 5) return fail("expected a port from 1 to 65535");
        for (const char c : port) {
            if (c < '0' || c > '9') return fail("expected a port from 1 to 65535");
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 65535) return fail("expected a port from 1 to 65535");
        url.port = static_cast<std::uint16_t>(n);
    } else if (url.scheme == LineScheme::RtuOverTcp) {
        // A device server's raw port is whatever it was set to: no default.
        return fail("rtu-over-tcp needs a port, rtu-over-tcp://HOST:PORT");
    } else {
        url.port = kModbusTcpPort;
    }
    out.url = url;
    return out;
}

// The port is always written out, even where the parsed text left it to the default, and an IPv6
// host gets its brackets back.
std::string LineUrlText(const LineUrl& url) {
    return std::string(url.scheme == LineScheme::RtuOverTcp ? kRtuOverTcp : kModbusTcp) +
           link::JoinHostPort(url.host, url.port);
}

}  // namespace ph
