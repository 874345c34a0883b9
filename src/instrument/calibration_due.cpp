/*
 * Works out one sensor's calibration standing in a single pass over the records, followed by the
 * age, the due date and the verdict. Two records are tracked, the last calibration and the last
 * one with a verdict, and they need not be the same.
 */
#include "instrument/calibration_due.h"

namespace ph::instrument {

namespace {

constexpr double kMsPerDay = 24.0 * 3600.0 * 1000.0;

}  // namespace

bool IsCalibration(const CalibrationRecord& r) {
    if (r.step != "offset" && r.step != "slope") return false;
    return r.result == "written" || r.result == "check-failed";
}

CalibrationStanding StandingOf(const std::vector<CalibrationRecord>& records, int address, std::int64_t nowMs,
                               std::optional<double> dueDays) {
    CalibrationStanding s;
    s.address = address;
    const CalibrationRecord* last = nullptr;
    const CalibrationRecord* judged = nullptr;
    for (const CalibrationRecord& r : records) {
        // Records without a parsed time are dropped here, which is why unixMs can be dereferenced
        // further down.
        if (r.address != address || !r.unixMs || !IsCalibration(r)) continue;
        // The file is in the order written; a clock set back meanwhile
        // still leaves the latest line the last calibration.
        last = &r;
        // A later calibration without a verdict leaves the earlier verdict and its ratios
        // standing.
        if (!r.verdict.empty()) judged = &r;
    }
    if (!last) return s;
    s.unixMs = last->unixMs;
    s.time = last->time;
    // Negative when the record's time lies after nowMs.
    s.ageDays = static_cast<double>(nowMs - *last->unixMs) / kMsPerDay;
    s.state = "ok";
    if (dueDays) {
        // A dueDays of 0.5 adds 43,200,000 ms; the state turns overdue at that very millisecond.
        s.dueUnixMs = *last->unixMs + static_cast<std::int64_t>(*dueDays * kMsPerDay);
        if (nowMs >= *s.dueUnixMs) s.state = "overdue";
    }
    if (judged) {
        s.verdict = judged->verdict;
        if (judged->health.alkalinePercent) s.alkalineRatio = *judged->health.alkalinePercent / 100.0;
        if (judged->health.acidicPercent) s.acidicRatio = *judged->health.acidicPercent / 100.0;
    }
    return s;
}

}  // namespace ph::instrument
