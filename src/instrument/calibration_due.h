#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument/calibration_record.h"

// Where each sensor stands with its calibration: the last one on record,
// its age, and whether the next is due. Pure: the records and the time
// in, the standing out.
namespace ph::instrument {

struct CalibrationStanding {
    int address = 0;
    // Empty without a calibration on record: the state is then unknown.
    std::optional<std::int64_t> unixMs;  // the last calibration
    std::string time;                    // as the record has it
    double ageDays = 0;
    std::optional<std::int64_t> dueUnixMs;  // with --calibration-due
    // "ok", "overdue" (the due date has come) or "unknown".
    std::string state = "unknown";
    std::string verdict;  // the last one recorded for this address, or empty
    // The share of the Nernst slope, where the sensor's scale was known.
    std::optional<double> alkalineRatio;
    std::optional<double> acidicRatio;

    bool known() const { return unixMs.has_value(); }
};

// A record that is a calibration made: an offset or slope step that
// wrote its coefficients (a failed check leaves them written too). A
// refused step, a restore and a failed write are not.
bool IsCalibration(const CalibrationRecord& r);

// The standing of `address` at `nowMs` from the records in file order;
// dueDays empty: no due date.
CalibrationStanding StandingOf(const std::vector<CalibrationRecord>& records, int address, std::int64_t nowMs,
                               std::optional<double> dueDays);

}  // namespace ph::instrument
