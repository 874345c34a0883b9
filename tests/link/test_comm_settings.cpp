/*
 * Runs ParseCommSet over a table of file contents, good and bad, then checks that FormatCommSet
 * writes a line the parser takes back unchanged.
 */
#include <gtest/gtest.h>

#include "link/core/comm_settings.h"

namespace ph {
namespace {

TEST(CommSettings, ParseAndFormat) {
    struct Case {
        std::string content;
        std::optional<CommSettings> parsed;
    };
    // Rates are not held to a list of usual ones, so 0 passes; 38400 fails because a signed 16-bit
    // number ends at 32767. The row with the NUL needs its length of 7, or the string would end
    // before it.
    const Case cases[] = {
        {"4,19200\r\n", CommSettings{4, 19200}},
        {"3,9600\r\n", CommSettings{3, 9600}},
        {"  3,  9600\r\n", CommSettings{3, 9600}},
        {"3,9600", CommSettings{3, 9600}},
        {"3,9600\n", CommSettings{3, 9600}},
        {"20,0\r\n", CommSettings{20, 0}},
        {"3,2400\r\nrest ignored", CommSettings{3, 2400}},
        {"", std::nullopt},
        {"\r\n", std::nullopt},
        {"3", std::nullopt},
        {"3,", std::nullopt},
        {"3;9600", std::nullopt},
        {"-3,9600", std::nullopt},
        {"3,38400\r\n", std::nullopt},   // does not fit 16 bits
        {"3,115200\r\n", std::nullopt},
        {"99999999999999999999,1", std::nullopt},
        {"3,96x0", std::nullopt},
        {std::string("3,9600\0", 7), std::nullopt},
        {"\xEF\xBB\xBF" "3,9600", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCommSet(c.content), c.parsed) << c.content;

    EXPECT_EQ(FormatCommSet({4, 19200}), "4,19200\r\n");
    EXPECT_EQ(ParseCommSet(FormatCommSet({16, 4800})), (CommSettings{16, 4800}));
    EXPECT_EQ(SettingsText(9600), "9600,N,8,1");
}

}  // namespace
}  // namespace ph
