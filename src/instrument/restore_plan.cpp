/*
 * Walks the records once, keeping for each parameter name the newest accepted value, and turns an
 * empty result into an error that tells the operator why. One map holds the values and a second
 * the time each was taken at, so the records need not be sorted by time.
 */
#include "instrument/restore_plan.h"

#include <set>

namespace ph::instrument {

RestorePlan PlanRestore(const std::vector<CalibrationRecord>& records, int address,
                        std::optional<std::int64_t> atMs, std::optional<int> fromAddress) {
    RestorePlan plan;
    const int from = fromAddress.value_or(address);
    std::set<int> others;
    std::map<std::string, std::int64_t> when;
    for (const CalibrationRecord& r : records) {
        if (r.address != from) {
            others.insert(r.address);
            continue;
        }
        if (r.result != "written" && r.result != "check-failed") continue;
        if (!r.unixMs || (atMs && *r.unixMs > *atMs)) continue;
        for (const auto& [name, v] : r.written) {
            // The file is in the order written, but a clock set back
            // must not let an older line win.
            const auto w = when.find(name);
            // Only a strictly newer time blocks a record: after 100, a record at 90 is skipped,
            // while a second one at 100 replaces the first.
            if (w != when.end() && w->second > *r.unixMs) continue;
            when[name] = *r.unixMs;
            plan.values[name] = {v, r.time};
        }
    }
    if (plan.values.empty()) {
        const std::string at = atMs ? " at or before that time" : "";
        // Other addresses are listed only when the caller named no source; with one named, the
        // message speaks of that source.
        if (!fromAddress && !others.empty()) {
            std::string list;
            for (int a : others) list += (list.empty() ? "" : ", ") + std::to_string(a);
            plan.error = "the record holds no calibration of address " + std::to_string(address) + at +
                         ", only of address " + list + "; name --from-address to restore one of those here";
        } else {
            plan.error = "the record holds no written value of address " + std::to_string(from) + at;
        }
    }
    return plan;
}

}  // namespace ph::instrument
