#pragma once

#include <string>

// HOST:PORT as options and URLs give it: a name or IPv4 address with one
// colon, an IPv6 address in brackets ([::1]:1502). The split and the join:
// what a host or port may be, and what a missing one means, each caller
// says.
namespace ph::link {

struct HostPort {
    enum class Fault {
        None,
        Malformed,       // an unclosed bracket, or no ':' after the closing one
        UnbracketedIpv6  // more than one ':' outside brackets
    };
    std::string host;
    std::string port;      // the text after the ':', possibly empty
    bool hasPort = false;  // a ':' came after the host
    bool bracketed = false;
    Fault fault = Fault::None;
};

HostPort SplitHostPort(const std::string& text);

// The host as it stands before ":PORT": an IPv6 address (any host with a
// ':') in brackets, anything else as it is.
std::string BracketedHost(const std::string& host);
// HOST:PORT, the IPv6 host in brackets ([::1]:1502).
std::string JoinHostPort(const std::string& host, int port);

}  // namespace ph::link
