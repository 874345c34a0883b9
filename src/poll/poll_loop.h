#pragma once

#include <string>

#include "link/line/line.h"
#include "poll/poll_plan.h"
#include "poll/record_sink.h"
#include "poll/slack_turns.h"
#include "process/shutdown.h"

// poll: data queries to each address on a fixed grid of the line's
// monotonic clock, one record per answer or failure (poll_tick.h).
namespace ph::cli {

// The poll on any line: the serial port, a network line, or a fake one in
// tests. Its waits, its grid and its records' times all keep the line's
// clock. With turns, others' requests go on the line in the poll's slack.
int PollOn(link::Line& line, const PollPlan& o, const std::string& run, SignalPipe& sigpipe, RecordSink& sink,
           SlackTurns* turns = nullptr);
// serve: only the turns on the line, until a stop.
int ServeOn(link::Line& line, SignalPipe& sigpipe, SlackTurns& turns);

}  // namespace ph::cli
