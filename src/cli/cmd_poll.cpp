// read, poll and serve: the data queries once or on the grid, and the
// gateway in front of the line.
#include "cli/commands.h"
#include "cli/plans.h"
#include "gateway/serving.h"
#include "poll/poll_loop.h"
#include "poll/poll_tick.h"
#include "process/exit_codes.h"

namespace ph::cli {

namespace {

// The poll itself, its records into the outputs, with the gateway in
// front of the line when one is asked for.
int PollInto(const Context& c, RecordSink& sink) {
    // Declared before serving, so it is destroyed after it, and the gateway does not outlive the
    // line it was given.
    const LineChoice line = LineOf(c);
    if (!line.line) return line.exitCode;
    std::string error;
    const auto serving = gateway::StartServing(*line.line, ServePlanOf(c.options), PollPlanOf(c.options), error);
    // The error text decides here, not the pointer: a null serving with no error means that no
    // gateway was asked for, and the poll runs without turns.
    if (!error.empty()) {
        Say(error);
        return kExitPort;
    }
    const int code =
        PollOn(*line.line, PollPlanOf(c.options), c.run, c.sigpipe, sink, serving ? serving->turns.get() : nullptr);
    if (serving) Say("gateway: " + gateway::GatewaySummary(serving->counters));
    return code;
}

}  // namespace

int RunRead(const Context& c) {
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    bool allGood = true;
    for (const int address : c.options.addresses) {
        const auto sent = WallClock::now();
        const Exchange ex = s.master().ask(Request::DataQuery, DataQueryFields(address));
        // A stop ends the command as a success, even if an earlier address failed, and the
        // interrupted query leaves no record.
        if (ex.stopped) return kExitOk;
        const Record r = RecordOf(address, c.run, 1, sent, ex);
        // A failed address is reported and still written as a record, and the remaining addresses
        // are asked. Only the final exit code remembers it.
        if (!r.outcome.ok()) {
            allGood = false;
            Say(FaultText(address, ex, s.portText()));
        }
        if (!s.out().write(r)) {
            SayOutputFault(s.out());
            return kExitOutput;
        }
    }
    return allGood ? kExitOk : kExitDevice;
}

int RunPoll(const Context& c) {
    int code = kExitOk;
    std::optional<OutputPlan> plan = OutputPlanOf(c.options, c.run, code);
    if (!plan) return code;
    FanOut out(c.sigpipe);
    code = out.open(std::move(*plan));
    if (code == kExitOk) code = PollInto(c, out);
    // finish runs even when open failed. It receives the code so far and has the last word on the
    // exit code.
    return out.finish(code);
}

int RunServe(const Context& c) {
    const LineChoice line = LineOf(c);
    if (!line.line) return line.exitCode;
    std::string error;
    const auto serving = gateway::StartServing(*line.line, ServePlanOf(c.options), PollPlanOf(c.options), error);
    // Unlike in PollInto, the gateway is the whole purpose here, so a null result is itself the
    // failure.
    if (!serving) {
        Say(error);
        return kExitPort;
    }
    const int code = ServeOn(*line.line, c.sigpipe, *serving->turns);
    Say("serve: " + gateway::GatewaySummary(serving->counters));
    return code;
}

}  // namespace ph::cli
