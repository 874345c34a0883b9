/*
 * Checks how the address of a network line is read from text and written back. ParseLineUrl yields
 * either a url or an error, and two tables pin down which texts get which; LooksLikeLineUrl
 * answers the coarser question whether a text has the form of such an address at all. JoinHostPort
 * and SplitHostPort are run one after the other to show that host and port survive the round trip.
 */
#include <gtest/gtest.h>

#include "link/core/host_port.h"
#include "link/core/line_url.h"

namespace {

using ph::LineScheme;

TEST(LineUrl, TheTwoFormsAndTheirHosts) {
    struct Row {
        const char* text;
        LineScheme scheme;
        const char* host;
        int port;
    };
    // Only the tcp form has a default port, 502. Brackets belong to the text and not to the host,
    // so [::1] is handed on as ::1.
    const Row rows[] = {
        {"rtu-over-tcp://10.0.0.7:4001", LineScheme::RtuOverTcp, "10.0.0.7", 4001},
        {"tcp://gateway.plant", LineScheme::ModbusTcp, "gateway.plant", 502},
        {"tcp://127.0.0.1:1502", LineScheme::ModbusTcp, "127.0.0.1", 1502},
        {"tcp://[::1]:1502", LineScheme::ModbusTcp, "::1", 1502},
        {"tcp://[fe80::1]", LineScheme::ModbusTcp, "fe80::1", 502},
        {"rtu-over-tcp://[::1]:65535", LineScheme::RtuOverTcp, "::1", 65535},
    };
    for (const Row& r : rows) {
        const auto p = ph::ParseLineUrl(r.text);
        ASSERT_TRUE(p.url) << r.text << ": " << p.error;
        EXPECT_EQ(p.url->scheme, r.scheme) << r.text;
        EXPECT_EQ(p.url->host, r.host) << r.text;
        EXPECT_EQ(p.url->port, r.port) << r.text;
        EXPECT_TRUE(ph::LooksLikeLineUrl(r.text));
    }
    // The default port is written out, so the text names it even where the input did not.
    EXPECT_EQ(ph::LineUrlText(*ph::ParseLineUrl("tcp://[::1]").url), "tcp://[::1]:502");
}

TEST(LineUrl, RefusedWithTheReason) {
    const char* refused[] = {
        "rtu-over-tcp://host",          // no default port for a raw device server
        "tcp://",                       // no host
        "tcp://:502",                   // no host
        "tcp://::1:502",                // IPv6 without brackets
        "tcp://[::1",                   // unclosed
        "tcp://[host]:502",             // not an address in brackets
        "tcp://h:0", "tcp://h:65536", "tcp://h:", "tcp://h:5x",
        "tcp://h/path", "tcp://user@h", "tcp://h h:502",
        "udp://h:502", "/dev/ttyUSB0",
    };
    for (const char* text : refused) {
        const auto p = ph::ParseLineUrl(text);
        EXPECT_FALSE(p.url) << text;
        EXPECT_NE(p.error.find(text), std::string::npos) << p.error;
    }
    EXPECT_FALSE(ph::LooksLikeLineUrl("/dev/ttyUSB0"));
    EXPECT_FALSE(ph::LooksLikeLineUrl("COM3"));
    // The scheme is enough here: this text has no host, and ParseLineUrl refuses it above.
    EXPECT_TRUE(ph::LooksLikeLineUrl("tcp://"));
}

// The join every message and URL uses is the split's inverse, the IPv6
// host in brackets and nothing else.
TEST(HostPort, TheJoinIsTheSplitsInverse) {
    struct Row {
        const char* host;
        int port;
        const char* joined;
    };
    const Row rows[] = {
        {"127.0.0.1", 502, "127.0.0.1:502"},
        {"gateway.plant", 4001, "gateway.plant:4001"},
        {"::1", 1502, "[::1]:1502"},
        {"fe80::1%eth0", 0, "[fe80::1%eth0]:0"},
        {"::ffff:10.0.0.7", 65535, "[::ffff:10.0.0.7]:65535"},
    };
    for (const Row& r : rows) {
        const std::string joined = ph::link::JoinHostPort(r.host, r.port);
        EXPECT_EQ(joined, r.joined);
        const ph::link::HostPort split = ph::link::SplitHostPort(joined);
        EXPECT_EQ(split.fault, ph::link::HostPort::Fault::None) << joined;
        EXPECT_EQ(split.host, r.host) << joined;
        // The port comes back as text and its range is not judged: 0 passes the split, while
        // ParseLineUrl refuses it.
        EXPECT_EQ(split.port, std::to_string(r.port)) << joined;
    }
    EXPECT_EQ(ph::link::BracketedHost("::1"), "[::1]");
    EXPECT_EQ(ph::link::BracketedHost("localhost"), "localhost");
}

}  // namespace
