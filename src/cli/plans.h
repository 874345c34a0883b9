#pragma once

#include "cli/cli_options.h"
#include "gateway/serving.h"
#include "poll/calibration_watch.h"
#include "poll/poll_plan.h"

// The options, handed to the rooms below as the plain values they take:
// no room beneath the front door reads CliOptions.
namespace ph::cli {

PollPlan PollPlanOf(const CliOptions& o);
gateway::ServePlan ServePlanOf(const CliOptions& o);
// The watch a poll's options ask for, or nothing.
std::unique_ptr<CalibrationWatch> CalibrationWatchOf(const CliOptions& o);

}  // namespace ph::cli
