/*
 * Splits an address text at the colon before the port and joins it again, with brackets marking a
 * host that has colons of its own. Faults are reported in the result, and port text is passed on
 * unchecked.
 */
#include "link/core/host_port.h"

namespace ph::link {

HostPort SplitHostPort(const std::string& text) {
    HostPort out;
    if (!text.empty() && text[0] == '[') {
        out.bracketed = true;
        const auto close = text.find(']');
        if (close == std::string::npos) {
            out.fault = HostPort::Fault::Malformed;
            return out;
        }
        // "[::1]:1502" has its bracket closed at 4: the host is "::1", after is ":1502" and the
        // port "1502".
        out.host = text.substr(1, close - 1);
        const std::string after = text.substr(close + 1);
        if (after.empty()) return out;
        if (after[0] != ':') {
            out.fault = HostPort::Fault::Malformed;
            return out;
        }
        out.port = after.substr(1);
        out.hasPort = true;
        return out;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        out.host = text;
        return out;
    }
    // With two colons, as in "::1", nothing tells which one would start the port.
    if (text.find(':', colon + 1) != std::string::npos) {
        out.fault = HostPort::Fault::UnbracketedIpv6;
        return out;
    }
    out.host = text.substr(0, colon);
    out.port = text.substr(colon + 1);
    out.hasPort = true;
    return out;
}

// Expects the host without brackets, as SplitHostPort returns it; "[::1]" would gain a second
// pair.
std::string BracketedHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string JoinHostPort(const std::string& host, int port) { return BracketedHost(host) + ":" + std::to_string(port); }

}  // namespace ph::link
