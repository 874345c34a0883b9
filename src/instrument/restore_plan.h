#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instrument/calibration_record.h"

// The undo of calibrations: for each of the three parameters, the last
// value written at or before a time, from the record.
namespace ph::instrument {

struct RestoreValue {
    int value = 0;
    std::string time;  // of the record it comes from
};

struct RestorePlan {
    std::map<std::string, RestoreValue> values;  // by parameter name
    std::string error;  // empty when values holds what to write
};

// Only records whose values took count: written, and a failed check
// (which leaves them written). Records of another address than `address`
// are used only when fromAddress names theirs; without it, a record that
// holds only other addresses is refused, naming them.
RestorePlan PlanRestore(const std::vector<CalibrationRecord>& records, int address,
                        std::optional<std::int64_t> atMs, std::optional<int> fromAddress);

}  // namespace ph::instrument
