#pragma once

#include <string>

// HOST:PORT as options and URLs give it: a name or IPv4 address with one
// colon, an IPv6 address in brackets ([::1]:1502). Only the split: what a
// host or port may be, and what a missing one means, each caller says.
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

}  // namespace ph::link
