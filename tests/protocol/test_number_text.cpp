/*
 * Checks how typed text becomes a number and how numbers become text again. Reading is tested in
 * double and in single precision, then come the rounding rules and the narrowing to a byte, and
 * last the writing. An input that cannot be used gives an empty result, so most refusals are
 * checked by the absence of a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "protocol/number_text.h"

namespace ph {
namespace {

const NumberFormat kDot{"."};
const NumberFormat kComma{","};

TEST(NumberText, WhatCountsAsANumber) {
    // An empty value means that the text must be refused.
    struct Case {
        const char* text;
        std::optional<double> value;
        const NumberFormat* fmt;
    };
    // With the comma format both 1,5 and 1.5 are read as one and a half; with the point format a
    // comma is refused. Hex, inf and nan are refused too, though the C library's strtod would take
    // them, and so is a digit one in its full-width form.
    const Case cases[] = {
        {"3", 3, &kDot},        {"  7.9 ", 7.9, &kDot},   {"+2", 2, &kDot},       {"-0.5", -0.5, &kDot},
        {".5", 0.5, &kDot},     {"5.", 5, &kDot},          {"1e3", 1000, &kDot},   {"2.5E-1", 0.25, &kDot},
        {"1,5", 1.5, &kComma},  {"1.5", 1.5, &kComma},     {"\t4\t", 4, &kDot},
        {"", std::nullopt, &kDot},      {" ", std::nullopt, &kDot},       {"abc", std::nullopt, &kDot},
        {"1,5", std::nullopt, &kDot},   {"0x10", std::nullopt, &kDot},    {"1e", std::nullopt, &kDot},
        {"--1", std::nullopt, &kDot},   {"1 2", std::nullopt, &kDot},     {"inf", std::nullopt, &kDot},
        {"nan", std::nullopt, &kDot},   {"1e400", std::nullopt, &kDot},   {".", std::nullopt, &kDot},
        {"+", std::nullopt, &kDot},     {"1.2.3", std::nullopt, &kDot},   {"１", std::nullopt, &kDot},
    };
    for (const auto& c : cases) {
        const auto v = ParseNumber(c.text, *c.fmt);
        EXPECT_EQ(v.has_value(), c.value.has_value()) << '"' << c.text << '"';
        // A mismatch above does not stop the test, so both sides are checked before they are
        // dereferenced.
        if (v && c.value) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
    // Tiny values are zero, not an error.
    EXPECT_EQ(ParseNumber("1e-400", kDot), 0.0);
}

TEST(NumberText, SinglePrecisionReading) {
    EXPECT_EQ(ParseSingle("4.01", kDot), 4.01f);
    // Floats near 7 lie about 0.0000005 apart, so the last digit is lost; near 65535 the step is
    // 1/256, which swallows the .001 of the next line.
    EXPECT_EQ(ParseSingle("7.0000001", kDot), 7.0f);
    EXPECT_EQ(ParseSingle("65535.001", kDot), 65535.0f);
    EXPECT_FALSE(ParseSingle("1e39", kDot));  // beyond single precision
    EXPECT_EQ(ParseSingle("1e-50", kDot), 0.0f);
    EXPECT_FALSE(ParseSingle("x", kDot));
}

TEST(NumberText, TruncationAndHalfEvenRounding) {
    // Rounding goes down, not towards zero: -0.5 becomes -1.
    const std::pair<double, double> floors[] = {{2.7, 2}, {-0.5, -1}, {7.9, 7}, {-3, -3}, {0.5, 0}};
    for (const auto& [in, out] : floors) EXPECT_EQ(FloorWhole(in), out) << in;
    // Exact halves go to the even neighbour, 2.5 to 2 but 3.5 to 4. 1e300 has no fraction and must
    // come back unchanged, which a detour through an integer type would not allow.
    const std::pair<double, double> rounds[] = {{2.5, 2},     {3.5, 4},         {7.632, 8}, {65534.5, 65534},
                                                {50.5, 50},   {51.5, 52},       {-2.5, -2}, {60000.7, 60001},
                                                {0.49999, 0}, {1e300, 1e300}};
    for (const auto& [in, out] : rounds) EXPECT_EQ(RoundHalfEven(in), out) << in;

    EXPECT_EQ(FloorToByte(255.9), 255);
    EXPECT_EQ(FloorToByte(0), 0);
    EXPECT_FALSE(FloorToByte(256));
    EXPECT_FALSE(FloorToByte(-0.1));  // floors to -1
    EXPECT_FALSE(FloorToByte(1e300));
    // The range is judged after rounding: 255.5 goes to the even 256 and no longer fits, while
    // 254.5 goes to 254 and does.
    EXPECT_EQ(RoundToByte(255.5), std::nullopt);  // 256
    EXPECT_EQ(RoundToByte(254.5), 254);
    EXPECT_EQ(RoundToByte(-0.5), 0);  // -0 rounds to 0
    EXPECT_FALSE(RoundToByte(-0.6));
}

TEST(NumberText, Formatting) {
    EXPECT_EQ(FormatHundredths(700, kDot), "7.00");
    EXPECT_EQ(FormatHundredths(5, kDot), "0.05");
    EXPECT_EQ(FormatHundredths(65535, kDot), "655.35");
    EXPECT_EQ(FormatHundredths(32768, kComma), "327,68");
    EXPECT_EQ(FormatWhole(-7010), "-7010");
    // Negative zero must not keep its sign in the text.
    EXPECT_EQ(FormatWhole(-0.0), "0");
    EXPECT_EQ(FormatWhole(152800000), "152800000");
    // 1e20 is larger than a 64-bit integer can hold, yet it is written out digit by digit.
    EXPECT_EQ(FormatWhole(1e20), "100000000000000000000");
}

}  // namespace
}  // namespace ph
