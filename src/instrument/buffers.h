#pragma once

#include <optional>
#include <string>
#include <string_view>

// Calibration buffers against temperature, and the Nernst slope.
//
// The "nist" set (4.01 / 6.86 / 9.18 at 25 °C) is the DIN 19266 / NIST
// primary set: potassium hydrogen phthalate 0.05 mol/kg, phosphate
// 0.025 + 0.025 mol/kg, borax 0.01 mol/kg. Its table, 10 to 40 °C, is the
// one of HJ 1147-2020, which agrees with the NIST table of Foxboro's
// instruction MI 611-211 at 10 °C (4.00 / 6.92 / 9.33 there, to two
// decimals).
//
// The "us" set (4.00 / 7.00 / 10.01 at 25 °C): phthalate 0.05 M,
// phosphate 0.041 M Na2HPO4 + 0.026 M KH2PO4, carbonate 0.025 M Na2CO3 +
// 0.025 M NaHCO3; its table, 0 to 50 °C, is table 7 of Foxboro's
// instruction MI 611-211 (October 2005).
//
// Between the rows of a table the value is interpolated linearly and then
// rounded to 3 decimals, so that what enters the computation can be
// matched exactly by anyone holding the same table.
namespace ph::instrument {

enum class BufferSet { Nist, Us };
enum class Buffer { Acidic, Neutral, Alkaline };

// "nist" or "us"; nothing for any other name.
std::optional<BufferSet> BufferSetNamed(std::string_view name);
const char* BufferSetName(BufferSet set);

// The buffer's name at 25 °C as the set calls it ("4.01", "6.86", ...).
const char* NominalText(BufferSet set, Buffer b);
double Nominal(BufferSet set, Buffer b);

// The range the set's table covers, in °C, and the same as a text for
// messages ("10 to 40 °C").
double TableMinC(BufferSet set);
double TableMaxC(BufferSet set);
std::string TableRangeText(BufferSet set);

// The buffer's pH at the temperature, interpolated and rounded to 3
// decimals; nothing outside the table's range (its ends included).
std::optional<double> BufferPh(BufferSet set, Buffer b, double celsius);

// Rounded half away from zero to 3 decimals.
double Round3(double v);

// The ideal electrode slope ln(10)·R·T/F in mV per pH: 0.198416 mV/K
// times the absolute temperature (59.16 mV/pH at 25 °C).
double NernstMvPerPh(double celsius);

}  // namespace ph::instrument
