#pragma once

#include "cli/cli_options.h"
#include "gateway/serving.h"
#include "outputs/fan_out.h"
#include "poll/poll_plan.h"

// The options, handed to the rooms below as the plain values they take:
// no room beneath the front door reads CliOptions.
namespace ph::cli {

PollPlan PollPlanOf(const CliOptions& o);
gateway::ServePlan ServePlanOf(const CliOptions& o);
// The outputs of a poll of this run; nothing, with the exit code after the
// message, when the broker's password cannot be had.
std::optional<OutputPlan> OutputPlanOf(const CliOptions& o, const std::string& run, int& exitCode);

}  // namespace ph::cli
