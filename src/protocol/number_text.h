#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ph {

// How the operator's system writes numbers. Only the decimal separator
// matters to this tool; '.' is always accepted as well.
struct NumberFormat {
    std::string decimalSeparator = ".";
};

// An operator's decimal text: surrounding blanks, a sign, a decimal point
// ('.' or the system's separator) and an exponent are accepted; anything
// else, and anything a double cannot hold, is not a number.
std::optional<double> ParseNumber(std::string_view text, const NumberFormat& fmt);

// The same text read in single precision, as the sensor's parameter and
// buffer-pH boxes are. A value beyond the single-precision range is not
// accepted; one too small for it reads as 0.
std::optional<float> ParseSingle(std::string_view text, const NumberFormat& fmt);

// Whole numbers are taken toward negative infinity (2.7 -> 2, -0.5 -> -1).
double FloorWhole(double x);

// Conversions straight to an integer round halves to the even neighbour
// (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double x);

// One byte from an operator number, or nothing when it does not fit 0..255.
std::optional<std::uint8_t> FloorToByte(double x);
std::optional<std::uint8_t> RoundToByte(double x);

// A whole double as plain decimal text: no exponent, no separators, a
// minus sign when negative. Any finite size is written in full.
std::string FormatWhole(double whole);

// A register value v shown as v / 100 in the form "#0.00".
std::string FormatHundredths(unsigned value, const NumberFormat& fmt);

}  // namespace ph
