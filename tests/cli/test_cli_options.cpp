/*
 * Feeds command lines, and config files written on the spot, to ParseCommandLine and checks the
 * options or the errors that come back. Parse supplies the program name and the command table, so
 * a test gives just the words a user would type. A test that expects success first asserts that
 * errors is empty, then reads options; one that expects failure looks at the text of errors[0].
 * The commands themselves are not run here, so port names such as "p" or "/dev/x" need no device
 * behind them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_options.h"
#include "cli/command_table.h"
#include "cli_run.h"
#include "poll/line_timing.h"

namespace ph::cli {
namespace {

// Takes the words by value because argv holds bare c_str() pointers into them: the strings must
// stay alive and unmoved until ParseCommandLine returns. Word 0 is the program name, as in main.
// Unlike main's argv there is no null pointer after the last word, so the count alone marks the
// end.
ParseResult Parse(std::vector<std::string> words) {
    std::vector<const char*> argv{"ph-sensor-cli"};
    for (const auto& w : words) argv.push_back(w.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), CommandSpecsOf());
}

TEST(CliOptions, DefaultsAndOptionsOnEitherSide) {
    // A command with nothing but its port, so every value checked below is a default.
    const ParseResult d = Parse({"read", "--port", "COM1"});
    ASSERT_TRUE(d.errors.empty());
    EXPECT_EQ(d.options.baud, 9600);
    EXPECT_EQ(d.options.addresses, std::vector<int>{1});
    EXPECT_EQ(d.options.timeoutMs, 500);
    EXPECT_EQ(d.options.retries, 2);
    EXPECT_EQ(d.options.gapMs, 0);
    EXPECT_EQ(d.options.format, OutputFormat::Text);
    EXPECT_EQ(d.options.scanTimeoutMs, 100);
    EXPECT_EQ(d.options.stableCount, 5);
    EXPECT_EQ(d.options.stableSpread, 3);
    EXPECT_EQ(d.options.tolerance, 5);

    // Options stand before and after the command word, and a value may be joined with "=" or
    // follow as its own word.
    const ParseResult p = Parse({"--baud=19200", "poll", "--address", "1,2,5", "--interval", "50", "--port", "/dev/x"});
    // GoogleTest evaluates the streamed message only when the assertion fails, so errors[0] is not
    // touched while errors is empty. The same pattern recurs in the tests below.
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    EXPECT_EQ(p.options.command, "poll");
    EXPECT_EQ(p.options.baud, 19200);
    EXPECT_EQ(p.options.addresses, (std::vector<int>{1, 2, 5}));
    // The interval is dereferenced, so it must have been set; the words above give it and the
    // assertion has already ruled out errors.
    EXPECT_EQ(*p.options.intervalMs, 50);
}

TEST(CliOptions, ErrorsNameTheOption) {
    // One refused command line and the text its first error must contain. A bare option name
    // leaves the wording free; a longer text, as in the --serve-tcp rows, pins the wording too.
    struct Case {
        std::vector<std::string> words;
        const char* names;
    };
    // As only the first error is compared, a row should hold a single fault and be valid
    // otherwise, or another check may answer first. That is why poll rows carry --interval 100.
    // Values often sit just past a limit: port 65536 is one above the highest TCP port, and 70000
    // bytes exceed the 65535 that MQTT's two-byte string length can express. "#" and "+" are MQTT
    // wildcards, which a topic to publish on may not contain. An option that depends on another,
    // such as --qos on --mqtt, is refused alone, not ignored.
    const Case cases[] = {
        {{"read", "--port", "p", "--timeout", "0"}, "--timeout"},
        {{"read", "--port", "p", "--address", "1,x"}, "--address"},
        {{"read", "--port", "p", "--address", "1,1"}, "--address"},
        {{"read", "--port", "p", "--format", "xml"}, "--format"},
        {{"poll", "--port", "p", "--interval", "60001"}, "--interval"},
        {{"poll", "--port", "p", "--interval", "100", "--count", "3", "--duration", "1"}, "--count"},
        {{"scan", "--port", "p", "--from", "9", "--to", "3"}, "--from"},
        {{"set", "--port", "p", "offset"}, "set"},
        {{"calibrate", "middle", "--port", "p"}, "calibrate"},
        {{"read", "--port"}, "--port"},
        {{"read", "--verbose=maybe", "--port", "p"}, "--verbose"},
        {{"read", "--port", "p", "--mqtt", "b"}, "--mqtt"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b:0"}, "--mqtt"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b:x"}, "--mqtt"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "::1"}, "--mqtt"},
        {{"poll", "--port", "p", "--interval", "100", "--qos", "1"}, "--qos"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--qos", "2"}, "--qos"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--queue", "0"}, "--queue"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--fail-after", "0"}, "--fail-after"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--tls-ca", "/dev/null", "--tls-cert",
          "/dev/null"},
         "--tls-cert"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--tls-key", "/dev/null"}, "--tls-key"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--tls-ca", "/nonexistent/ca.crt"}, "--tls-ca"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--username", "u", "--password-file",
          "/nonexistent/pw"},
         "--password-file"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--ha-prefix", "ha"}, "--ha-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--topic-prefix", "a/#"}, "--topic-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--password", "x"}, "--password"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--topic-prefix", "$SYS/x"}, "--topic-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--topic-prefix", "x/+/y"}, "--topic-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--topic-prefix", std::string(70000, 'p')},
         "--topic-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--ha-discovery", "--ha-prefix", "#"},
         "--ha-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--ha-discovery", "--ha-prefix", "x/+/y"},
         "--ha-prefix"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--client-id", std::string(70000, 'c')},
         "--client-id"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "b", "--client-id", ""}, "--client-id"},
        {{"read", "--port", "p", "--http", ":8080"}, "--http"},
        {{"poll", "--port", "p", "--interval", "100", "--http", "h:65536"}, "--http"},
        {{"poll", "--port", "p", "--interval", "100", "--http", "h"}, "--http"},
        {{"poll", "--port", "p", "--interval", "100", "--http", "::1:80"}, "--http"},
        {{"poll", "--port", "p", "--interval", "100", "--http-history", "600"}, "--http-history"},
        {{"poll", "--port", "p", "--interval", "100", "--http", ":80", "--http-clients", "0"}, "--http-clients"},
        {{"poll", "--port", "p", "--interval", "100", "--fail-after", "2"}, "--fail-after"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", std::string(300, 'h')}, "--mqtt"},
        {{"poll", "--port", "p", "--interval", "100", "--mqtt", "bro\nker"}, "--mqtt"},
        {{"read", "--port", "p", "--serve-tcp", ":1502"}, "--serve-tcp: not an option of read"},
        {{"serve", "--port", "p"}, "serve: --serve-tcp or --serve-rtu is needed"},
        {{"serve", "--port", "p", "--serve-rtu", "::1:4001"}, "--serve-rtu: an IPv6 address goes in brackets"},
        {{"serve", "--port", "p", "--serve-tcp", "h:70000"}, "--serve-tcp"},
        {{"poll", "--port", "p", "--interval", "100", "--serve-writes"}, "--serve-writes: only with"},
        {{"serve", "--port", "p", "--serve-tcp", ":1", "--serve-clients", "0"}, "--serve-clients"},
        {{"serve", "--port", "p", "--serve-tcp", ":1", "--serve-timeout", "0"}, "--serve-timeout"},
        {{"serve", "--port", "p", "--serve-tcp", ":1", "--serve-unsent", "100"}, "--serve-unsent"},
        {{"poll", "--port", "p", "--interval", "100", "--serve-idle", "5"}, "--serve-idle: only with"},
    };
    for (const auto& c : cases) {
        const ParseResult r = Parse(c.words);
        // Fatal, as errors[0] is read next. It ends the whole test, so the rows after a wrongly
        // accepted one are not tried in that run.
        ASSERT_FALSE(r.errors.empty()) << c.names;
        EXPECT_NE(r.errors[0].find(c.names), std::string::npos) << r.errors[0];
        // The rows with values of 300 and 70000 bytes give this its point: quoted in full, either
        // would break the limit.
        EXPECT_LT(r.errors[0].size(), 300u) << "a long value is quoted short";
    }
}

TEST(CliOptions, ValuesInMessagesAreShortAndEscaped) {
    // The value is 206 bytes: 6 for x, newline, ESC and "[2J", then 200 of y. Printed raw, ESC [2J
    // would clear the user's terminal, and the newline would split the message.
    const ParseResult r = Parse({"read", "--port", "p", "--format", std::string("x\n\x1b[2J") + std::string(200, 'y')});
    ASSERT_EQ(r.errors.size(), 1u);
    const std::string& e = r.errors[0];
    // The doubled backslashes search for the visible escapes, a backslash and n, then a backslash
    // and x1b. The next two checks make sure that the raw bytes are not there as well.
    EXPECT_NE(e.find("'x\\n\\x1b[2J"), std::string::npos) << e;
    EXPECT_EQ(e.find('\n'), std::string::npos);
    EXPECT_EQ(e.find('\x1b'), std::string::npos);
    // The count is of the value as given, not of its escaped or shortened form, so it stays 206
    // although the newline alone grows to two characters.
    EXPECT_NE(e.find("...' (206 bytes)"), std::string::npos) << e;

    // UTF-8 text stays readable; a stray byte or a C1 control does not
    // reach the terminal.
    const ParseResult u = Parse({"read", "--port", "p", "--format", "pH-Wert \xc3\xa9 \x9b \xc2\x9b"});
    ASSERT_EQ(u.errors.size(), 1u);
    // The bytes c3 a9 form one valid UTF-8 letter and pass unchanged. A lone 9b is a continuation
    // byte with no lead, and c2 9b is valid UTF-8 for the control U+009B, so validity alone does
    // not let a character through. The closing quote right after the text shows that a short value
    // is not cut.
    EXPECT_NE(u.errors[0].find("'pH-Wert \xc3\xa9 \\x9b \\xc2\\x9b'"), std::string::npos) << u.errors[0];
}

TEST(CliOptions, HttpListener) {
    // The accepted spellings of a listener and what each yields. A bare number is a port, not a
    // host; brackets around an IPv6 address are removed from the stored host; port 0 is accepted
    // and kept as 0.
    const struct {
        const char* given;
        const char* host;
        int port;
    } cases[] = {{":8080", "127.0.0.1", 8080}, {"8080", "127.0.0.1", 8080}, {"0.0.0.0:80", "0.0.0.0", 80},
                 {"[::1]:9000", "::1", 9000}, {"box.lan:65535", "box.lan", 65535}, {":0", "127.0.0.1", 0}};
    for (const auto& c : cases) {
        // The 5 differs from the 3 that a poll with --mqtt gets by default, so the check on
        // failAfter proves that the given value arrived.
        const ParseResult r = Parse({"poll", "--port", "p", "--interval", "100", "--http", c.given, "--fail-after", "5"});
        ASSERT_TRUE(r.errors.empty()) << c.given << ": " << r.errors[0];
        EXPECT_EQ(r.options.httpHost, c.host);
        EXPECT_EQ(r.options.httpPort, c.port);
        EXPECT_EQ(r.options.httpHistoryS, 3600);
        EXPECT_EQ(r.options.httpClients, 64);
        EXPECT_EQ(r.options.failAfter, 5);  // the not-answering rule serves the page too
    }
}

TEST(CliOptions, HttpFromTheConfigFile) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    // The keys are the long option names without their dashes. The stream is a temporary,
    // destroyed at the end of the statement, so the file is flushed and closed before Parse reads
    // it; a named stream would have to be closed first.
    std::ofstream(conf) << "port=/dev/x\ninterval=140\nhttp=0.0.0.0:8080\nhttp-history=600\nhttp-clients=4\nfail-after=2\n";
    const ParseResult r = Parse({"poll", "--config", conf});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(r.options.httpHost, "0.0.0.0");
    EXPECT_EQ(r.options.httpPort, 8080);
    EXPECT_EQ(r.options.httpHistoryS, 600);
    EXPECT_EQ(r.options.httpClients, 4);
    EXPECT_EQ(r.options.failAfter, 2);
}

// The alarm band: the config keys, and a band that cannot work refused
// before the poll starts, naming what is wrong.
TEST(CliOptions, AlarmBand) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    std::ofstream(conf) << "port=/dev/x\ninterval=1000\nalarm-low=6.5\nalarm-high=8.25\nalarm-hysteresis=0.1\n"
                           "alarm-delay=30\nfail-after=5\n";
    const ParseResult r = Parse({"poll", "--config", conf});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(*r.options.alarmLow, 6.5);
    EXPECT_EQ(*r.options.alarmHigh, 8.25);
    // Exact comparison of doubles works here because nothing is computed: the text 0.1 and the
    // literal 0.1 round to the same nearest double.
    EXPECT_EQ(r.options.alarmHysteresis, 0.1);
    EXPECT_EQ(r.options.alarmDelayS, 30);
    EXPECT_EQ(r.options.failAfter, 5);  // the alarm's not-answering rule, without --mqtt or --http

    // Words added to a poll that is valid without them, and how the one resulting error must
    // begin.
    struct Case {
        std::vector<std::string> extra;
        const char* error;  // empty: accepted
    };
    // For a band from 6 to 8 the width is 2 and half of it is 1: a hysteresis of 0.99 passes,
    // while 1 is refused, since 6 + 1 and 8 - 1 would meet at 7. With one limit there is no band
    // to halve. Equal limits are refused like reversed ones.
    const Case cases[] = {
        {{"--alarm-high", "8"}, ""},
        {{"--alarm-low", "6", "--alarm-hysteresis", "0"}, ""},
        {{"--alarm-low", "6", "--alarm-high", "8", "--alarm-hysteresis", "0.99"}, ""},
        {{"--alarm-low", "8", "--alarm-high", "6"}, "--alarm-low 8 must lie below --alarm-high 6"},
        {{"--alarm-low", "7", "--alarm-high", "7"}, "--alarm-low 7 must lie below --alarm-high 7"},
        {{"--alarm-low", "6", "--alarm-high", "8", "--alarm-hysteresis", "1"},
         "--alarm-hysteresis 1 must be less than half the band (1)"},
        {{"--alarm-low", "6", "--alarm-hysteresis", "-0.1"}, "--alarm-hysteresis: expected a pH difference"},
        {{"--alarm-low", "x"}, "--alarm-low: expected a pH from 0 to 14, got 'x'"},
        {{"--alarm-high", "15"}, "--alarm-high: expected a pH from 0 to 14"},
        {{"--alarm-delay", "5"}, "--alarm-delay: only with --alarm-low or --alarm-high"},
        {{"--alarm-hysteresis", "0.1"}, "--alarm-hysteresis: only with --alarm-low or --alarm-high"},
        {{"--fail-after", "2"}, "--fail-after: only with --mqtt"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"poll", "--port", "/dev/x", "--interval", "1000"};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        // Labels a failure with the row's last word, since all rows share the same assertions.
        SCOPED_TRACE(words.back());
        const ParseResult p = Parse(words);
        if (*c.error == '\0') {
            EXPECT_TRUE(p.errors.empty()) << p.errors[0];
        } else {
            // Exactly one error is wanted, so a bad value must not set off follow-up complaints
            // from the checks that compare the limits.
            ASSERT_EQ(p.errors.size(), 1u);
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the text.
            EXPECT_EQ(p.errors[0].rfind(c.error, 0), 0u) << p.errors[0];
        }
    }
    // The alarm options belong to poll; a single read refuses them even with a valid limit.
    EXPECT_FALSE(Parse({"read", "--port", "/dev/x", "--alarm-low", "6"}).errors.empty());
}

// The gateway's listeners, from the command line or the logger's file;
// a host left out is the loopback, never every address.
TEST(CliOptions, GatewayListeners) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    // Zero is a legal serve-hold, whereas the error table above has zero refused for
    // --serve-clients and --serve-timeout.
    std::ofstream(conf) << "port=/dev/x\ninterval=1000\nserve-tcp=:1502\nserve-rtu=[::1]:4001\nserve-writes=true\n"
                           "serve-clients=3\nserve-timeout=60\nserve-hold=0\nserve-idle=30\nserve-unsent=8192\n"
                           "serve-input=512\n";
    const ParseResult r = Parse({"poll", "--config", conf});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(r.options.serveTcpHost, "127.0.0.1");
    EXPECT_EQ(r.options.serveTcpPort, 1502);
    EXPECT_EQ(r.options.serveRtuHost, "::1");
    EXPECT_EQ(r.options.serveRtuPort, 4001);
    EXPECT_TRUE(r.options.serveWrites);
    EXPECT_EQ(r.options.serveClients, 3);
    EXPECT_EQ(r.options.serveTimeoutMs, 60);
    EXPECT_EQ(r.options.serveHoldS, 0);
    EXPECT_EQ(r.options.serveIdleS, 30);
    EXPECT_EQ(r.options.serveUnsent, 8192);
    EXPECT_EQ(r.options.serveInput, 512);
    const ParseResult s = Parse({"serve", "--port", "p", "--serve-rtu", "4001"});
    ASSERT_TRUE(s.errors.empty()) << s.errors[0];
    EXPECT_EQ(s.options.serveRtuHost, "127.0.0.1");
    EXPECT_FALSE(s.options.serveWrites);
    EXPECT_EQ(s.options.serveClients, 8);
    // Empty is distinct from any number here, so code using the options can tell a timeout left
    // out from one that was given.
    EXPECT_FALSE(s.options.serveTimeoutMs);  // the default at the line's rate
    EXPECT_EQ(s.options.serveHoldS, 5);
    EXPECT_EQ(s.options.serveIdleS, 60);
    EXPECT_EQ(s.options.serveUnsent, 4096);
    EXPECT_EQ(s.options.serveInput, 1024);
    // A client's wait: a request and the sensor's longest reply on the
    // wire, and 10 ms to turn round.
    EXPECT_EQ(cli::ServeTimeoutDefault(9600).count(), 41);
    // Without the fixed 10 ms the three results leave 62 ms at 4800 baud, 31 at 9600 and 16 at
    // 19200: the wire time halves as the rate doubles, to within rounding to whole milliseconds.
    EXPECT_EQ(cli::ServeTimeoutDefault(4800).count(), 72);
    EXPECT_EQ(cli::ServeTimeoutDefault(19200).count(), 26);
}

TEST(CliOptions, ConfigFileUnderTheCommandLine) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    // Covers the file's syntax: a comment line, spaces around "=", which must not end up in the
    // value, and a switch written as a bare key.
    std::ofstream(conf) << "# logger\nport = /dev/serial/by-id/x\naddress=1,2,5\ninterval=1000\nverbose\n"
                           "format=csv\n";
    const ParseResult r = Parse({"poll", "--config", conf, "--format", "json"});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(r.options.port, "/dev/serial/by-id/x");
    EXPECT_EQ(r.options.addresses, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(*r.options.intervalMs, 1000);
    EXPECT_TRUE(r.options.verbose);
    EXPECT_EQ(r.options.format, OutputFormat::Json);
    // A config file that was named but does not exist is an error, not an empty configuration.
    EXPECT_FALSE(Parse({"poll", "--config", dir / "none.conf"}).errors.empty());

    // A bad value names its file and line, whatever check finds it; one
    // the command line replaced names nothing of the file.
    const std::string bad = dir / "bad.conf";
    // The bad qos stands on the fourth line, which is the number the message must give.
    std::ofstream(bad) << "port=/dev/x\ninterval=100\nmqtt=broker\nqos=7\n";
    const ParseResult r2 = Parse({"poll", "--config", bad});
    ASSERT_EQ(r2.errors.size(), 1u);
    EXPECT_EQ(r2.errors[0].rfind("--config: " + bad + ":4: --qos", 0), 0u) << r2.errors[0];
    const std::string prefix = dir / "prefix.conf";
    std::ofstream(prefix) << "port=/dev/x\ninterval=100\nmqtt=broker\n# a comment\ntopic-prefix=$SYS/x\n";
    const ParseResult r3 = Parse({"poll", "--config", prefix});
    ASSERT_EQ(r3.errors.size(), 1u);
    EXPECT_EQ(r3.errors[0].rfind("--config: " + prefix + ":5: --topic-prefix", 0), 0u) << r3.errors[0];
    // Both prefixes are bad, but the one in the file has been replaced. The single error must
    // therefore start with the option itself and not with a file and line.
    const ParseResult r4 = Parse({"poll", "--config", prefix, "--topic-prefix", "#"});
    ASSERT_EQ(r4.errors.size(), 1u);
    EXPECT_EQ(r4.errors[0].rfind("--topic-prefix", 0), 0u) << r4.errors[0];
}

TEST(CliOptions, BrokerOptionsFromTheConfigFile) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    // The password file has to exist, as a path that cannot be opened is refused during parsing.
    std::ofstream(dir / "pw") << "secret\n";
    std::ofstream(conf) << "port=/dev/x\ninterval=1000\nmqtt=[::1]:1884\ntopic-prefix=plant/line-a\nqos=0\n"
                           "client-id=logger-a\nusername=u\npassword-file=" << (dir / "pw")
                        << "\nqueue=50\nfail-after=5\nha-discovery=true\nha-prefix=ha\n";
    // Host and port are replaced together: 1885 comes from the command line, and nothing of the
    // file's [::1]:1884 remains.
    const ParseResult r = Parse({"poll", "--config", conf, "--mqtt", "broker.example:1885"});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    const CliOptions& o = r.options;
    EXPECT_EQ(o.mqttHost, "broker.example") << "the command line wins";
    EXPECT_EQ(o.mqttPort, 1885);
    EXPECT_EQ(o.topicPrefix, "plant/line-a");
    EXPECT_EQ(o.qos, 0);
    EXPECT_EQ(o.clientId, "logger-a");
    EXPECT_EQ(o.username, "u");
    EXPECT_EQ(o.queue, 50);
    EXPECT_EQ(o.failAfter, 5);
    EXPECT_TRUE(o.haDiscovery);
    EXPECT_EQ(o.haPrefix, "ha");

    // The same file without the override shows that its own mqtt line was valid and is split at
    // the colon after the bracket, not at one inside the address.
    const ParseResult v6 = Parse({"poll", "--config", conf});
    ASSERT_TRUE(v6.errors.empty()) << v6.errors[0];
    EXPECT_EQ(v6.options.mqttHost, "::1");
    EXPECT_EQ(v6.options.mqttPort, 1884);
    const ParseResult plain = Parse({"poll", "--port", "p", "--interval", "100", "--mqtt", "broker"});
    ASSERT_TRUE(plain.errors.empty()) << plain.errors[0];
    // Zero means that no port was given; the parser leaves the choice open instead of storing a
    // number.
    EXPECT_EQ(plain.options.mqttPort, 0) << "the default port follows TLS";
    EXPECT_EQ(plain.options.qos, 1);
    EXPECT_EQ(plain.options.queue, 10000);
    EXPECT_EQ(plain.options.failAfter, 3);
}

}  // namespace
}  // namespace ph::cli
