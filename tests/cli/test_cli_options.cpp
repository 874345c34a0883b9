#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_options.h"
#include "cli_run.h"

namespace ph::cli {
namespace {

ParseResult Parse(std::vector<std::string> words) {
    std::vector<const char*> argv{"ph-sensor-cli"};
    for (const auto& w : words) argv.push_back(w.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CliOptions, DefaultsAndOptionsOnEitherSide) {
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

    const ParseResult p = Parse({"--baud=19200", "poll", "--address", "1,2,5", "--interval", "50", "--port", "/dev/x"});
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    EXPECT_EQ(p.options.command, "poll");
    EXPECT_EQ(p.options.baud, 19200);
    EXPECT_EQ(p.options.addresses, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(*p.options.intervalMs, 50);
}

TEST(CliOptions, ErrorsNameTheOption) {
    struct Case {
        std::vector<std::string> words;
        const char* names;
    };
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
    };
    for (const auto& c : cases) {
        const ParseResult r = Parse(c.words);
        ASSERT_FALSE(r.errors.empty()) << c.names;
        EXPECT_NE(r.errors[0].find(c.names), std::string::npos) << r.errors[0];
    }
}

TEST(CliOptions, ConfigFileUnderTheCommandLine) {
    clitest::TempDir dir;
    const std::string conf = dir / "logger.conf";
    std::ofstream(conf) << "# logger\nport = /dev/serial/by-id/x\naddress=1,2,5\ninterval=1000\nverbose\n"
                           "format=csv\n";
    const ParseResult r = Parse({"poll", "--config", conf, "--format", "json"});
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(r.options.port, "/dev/serial/by-id/x");
    EXPECT_EQ(r.options.addresses, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(*r.options.intervalMs, 1000);
    EXPECT_TRUE(r.options.verbose);
    EXPECT_EQ(r.options.format, OutputFormat::Json);
    EXPECT_FALSE(Parse({"poll", "--config", dir / "none.conf"}).errors.empty());
}

}  // namespace
}  // namespace ph::cli
