#pragma once

#include <optional>
#include <vector>

#include "instrument/alarm.h"

// What the master and the poll need to know, as a plain value: the
// command line (or a test) fills it in, nothing here reads options.
namespace ph::cli {

struct PollPlan {
    int baud = 9600;  // the line's rate: the frame gap and the wire times
    std::vector<int> addresses{1};
    int timeoutMs = 500;
    int retries = 2;  // how often a timeout is tried again
    int gapMs = 0;    // added to the RTU frame gap
    // On a network line: data queries in a row without an answer before
    // the connection is made again (0: never).
    int reconnectAfter = 3;
    // poll: the grid, and when it ends (neither: at a stop)
    std::optional<int> intervalMs;
    std::optional<long> count;
    std::optional<double> durationS;
    // The pH band each record is stamped with (--alarm-low, --alarm-high),
    // and the failed polls in a row after which a sensor is not answering.
    instrument::AlarmSettings alarm;
    int failAfter = 3;
};

}  // namespace ph::cli
