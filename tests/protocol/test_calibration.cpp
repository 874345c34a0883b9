/*
 * Checks the arithmetic that turns typed calibration texts into the two coefficients and into the
 * 16-bit number a parameter write carries. Texts go in and, for the coefficients, texts come out,
 * so reading, rounding and writing are tested together. Each function has a table of accepted
 * inputs and one of refused inputs, all read with a decimal point.
 */
#include <gtest/gtest.h>

#include "protocol/calibration.h"

namespace ph {
namespace {

const NumberFormat kDot{"."};

TEST(Calibration, CoefficientComputation) {
    struct Case {
        const char* acidicPh;  // TXTVL
        const char* h;         // txtsetValueH
        const char* l;         // txtsetValueL
        const char* alkalinePh;  // txtVH
        const char* scaling;
        const char* v0;
    };
    // The results fit H * 10 / (alkaline pH - 7) and L * 10 / (acidic pH - 7), with H and L
    // rounded down first and the quotient rounded down again. So 15280 / 2.18 = 7009.2 gives 7009,
    // and the same with -1528 gives -7010, not -7009.
    const Case cases[] = {
        {"4.01", "1528", "-2418", "9.18", "7009", "8086"},     // the initial texts
        {"4.01", "1528.9", "-2418", "9.18", "7009", "8086"},   // H truncated
        {"4.01", "1528", "-2418.2", "9.18", "7009", "8090"},   // L floors to -2419
        {"4.01", "-1528", "-2418", "9.18", "-7010", "8086"},
        {"4.01", "100", "-2418", "6.5", "-2000", "8086"},
        {"7.5", "1528", "100", "9.18", "7009", "2000"},
        {"4.01", "1528", "-2990", "9.18", "7009", "10000"},    // 7 - 4.01 in single precision
        {"4.01", "1528", "-2418", "7.0001", "152800000", "8086"},
    };
    for (const auto& c : cases) {
        const auto r = ComputeCoefficients(c.acidicPh, c.h, c.l, c.alkalinePh, kDot);
        ASSERT_TRUE(r) << c.h << " " << c.alkalinePh;
        EXPECT_EQ(r->scaling, c.scaling) << c.h << " " << c.alkalinePh;
        EXPECT_EQ(r->voltageAtPh0, c.v0) << c.l << " " << c.acidicPh;
    }
}

TEST(Calibration, HugeResultsAreWrittenOutInFull) {
    const auto r = ComputeCoefficients("4.01", "1e300", "-2418", "8", kDot);
    ASSERT_TRUE(r);
    // 1e300 * 10 / (8 - 7) is 1e301, a one and 301 zeros: 302 digits, with no exponent and no
    // sign.
    EXPECT_EQ(r->scaling.size(), 302u);
    EXPECT_EQ(r->scaling.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Calibration, CoefficientsRefused) {
    struct Case {
        const char *acidicPh, *h, *l, *alkalinePh;
    };
    // Besides texts that are no numbers, a pH of 7 is refused on either side because it makes the
    // divisor zero. 1e308 is a valid number by itself, but dividing by 0.0001 takes it past the
    // range of a double.
    const Case cases[] = {
        {"x", "1528", "-2418", "9.18"},     {"4.01", "", "-2418", "9.18"},
        {"4.01", "1528", "abc", "9.18"},    {"4.01", "1528", "-2418", "9,18"},
        {"4.01", "1528", "-2418", "7"},     {"7", "1528", "-2418", "9.18"},
        {"7.0000001", "1528", "-2418", "9.18"},  // reads as 7 in single precision
        {"4.01", "1e308", "-2418", "7.0001"},    // not finite
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ComputeCoefficients(c.acidicPh, c.h, c.l, c.alkalinePh, kDot))
            << c.acidicPh << " " << c.h << " " << c.l << " " << c.alkalinePh;
}

TEST(Calibration, ParameterWriteValues) {
    // Negative values wrap into 16 bits: -5479 becomes 65536 - 5479 = 60057. Halves go to the even
    // neighbour. The two rows near -0.5 show single precision at work: floats just below 65536 are
    // 1/256 apart, so 65536 - 0.5019 reads as 65535.5, rounds to 65536 and wraps to 0, while 65536
    // - 0.502 stays below the half and gives 65535.
    const std::pair<const char*, int> sent[] = {
        {"7.632", 8},       {"-5479", 60057}, {"0", 0},         {"65535", 65535}, {"-1", 65535},
        {"-65535", 1},      {"65535.001", 65535}, {"2.5", 2},   {"3.5", 4},       {"65534.5", 65534},
        {"-0.5", 0},        {"-0.5019", 0},   {"-0.502", 65535}, {"-0.4", 0},      {" 12 ", 12},
        {"1e-50", 0},
    };
    for (const auto& [text, value] : sent) {
        const ParameterValue v = ParameterWriteValue(text, kDot);
        ASSERT_TRUE(v.value) << text;
        EXPECT_EQ(*v.value, value) << text;
    }
    // 65535.3 is still above 65535 in single precision and is refused, unlike 65535.001, which
    // reads as 65535 exactly. 1e39 does not fit a float, so it counts as no number rather than as
    // out of range.
    const std::pair<const char*, ParameterError> refused[] = {
        {"65536", ParameterError::OutOfRange},   {"-65536", ParameterError::OutOfRange},
        {"70000", ParameterError::OutOfRange},   {"65535.3", ParameterError::OutOfRange},
        {"152800000", ParameterError::OutOfRange}, {"abc", ParameterError::NotNumber},
        {"", ParameterError::NotNumber},         {"1e39", ParameterError::NotNumber},
    };
    for (const auto& [text, error] : refused) {
        const ParameterValue v = ParameterWriteValue(text, kDot);
        EXPECT_FALSE(v.value) << text;
        EXPECT_EQ(v.error, error) << text;
    }
}

}  // namespace
}  // namespace ph
