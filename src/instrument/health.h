#pragma once

#include <optional>
#include <string>
#include <vector>

#include "instrument/calibration_record.h"

// Electrode health from the readings of one two-point calibration.
//
// Not from the written coefficients: those are slopes through pH 7 at
// voltage 0, while the offset step zeroes the voltage in the neutral
// buffer (6.86), not at pH 7. A perfect electrode would read there as
// 106.3 % alkaline and 95.7 % acidic.
//
// The bands are the makers' published ones: 95-105 % good, 90-95 % clean
// the electrode, 85-90 % service, otherwise refused (Corning 440 manual);
// the offset at pH 7 within +-30 mV good, beyond +-60 mV refused (Hanna
// HI98230 / HI98240 manuals; the Orion technical note also asks for the pH
// 7 buffer at 0 +- 30 mV). Every edge belongs to the better band.
namespace ph::instrument {

constexpr const char* kGood = "good";
constexpr const char* kClean = "clean the electrode";
constexpr const char* kService = "service";
constexpr const char* kWorn = "worn";
constexpr const char* kRefused = "refused";
// No scale: the slope cannot be judged against Nernst.
constexpr const char* kUnjudged = "not judged";

// Worse verdicts rank higher.
int VerdictRank(const std::string& verdict);
const char* SlopeVerdict(double percentOfNernst);
const char* OffsetVerdict(double mv);

struct Point {
    double ph = 0;   // the buffer at its temperature
    double voltage = 0;  // counts
};

struct HealthInput {
    Point neutral;   // voltage in the neutral buffer (0 right after the offset step)
    Point alkaline;
    Point acidic;
    double celsius = 25;
    std::optional<double> mvPerCount;
    // The raw voltage (data query) in the neutral buffer: the electrode
    // with no stored offset applied; for the offset in mV.
    std::optional<double> neutralRaw;
    // The first calibration recorded for the sensor, for a comparison
    // without the scale.
    std::optional<CalibrationRecord> first;
};

struct HealthResult {
    Health figures;
    std::string verdict;
    std::vector<std::string> reasons;
    bool refused() const { return verdict == kRefused; }
};

HealthResult JudgeSlope(const HealthInput& in);

// The offset step's voltage before adjustment, judged with the ideal
// slope at the temperature since no slope is measured in it.
HealthResult JudgeOffset(double neutralPh, double neutralRaw, double celsius, double mvPerCount);

// The first record of the address with both half slopes, if any.
std::optional<CalibrationRecord> FirstWithSlopes(const std::vector<CalibrationRecord>& records, int address);

// "12.3" style, one decimal, for messages.
std::string OneDecimal(double v);

}  // namespace ph::instrument
