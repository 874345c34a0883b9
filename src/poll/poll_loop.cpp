#include "poll/poll_loop.h"

#include "process/exit_codes.h"
#include "poll/line_keeper.h"
#include "poll/poll_schedule.h"
#include "poll/poll_tick.h"
#include "process/say.h"

namespace ph::cli {

namespace {

using std::chrono::milliseconds;

// Every request sent is in exactly one of answered, timeouts, bad replies
// and port lost (timeouts counting each try).
std::string Summary(const Counters& n) {
    return "sent " + std::to_string(n.sent) + ", answered " + std::to_string(n.answered) + ", timeouts " +
           std::to_string(n.timeouts) + ", bad replies " + std::to_string(n.bad) + ", port lost " +
           std::to_string(n.lost) + ", late replies discarded " + std::to_string(n.lateReplies) + " (" +
           std::to_string(n.lateBytes) + " bytes), overruns " + std::to_string(n.overruns);
}

}  // namespace

int PollOn(Line& line, const PollPlan& o, const std::string& run, SignalPipe& sigpipe, RecordSink& sink,
           SlackTurns* turns) {
    const milliseconds interval(*o.intervalMs);
    const auto wire = DataQueryWireTime(o.baud) * static_cast<long>(o.addresses.size());
    if (wire > interval) {
        Say("warning: " + std::to_string(o.addresses.size()) + " address(es) take about " +
            std::to_string(std::chrono::duration_cast<milliseconds>(wire).count()) + " ms on the wire at " +
            std::to_string(o.baud) + " baud, longer than the interval of " + std::to_string(interval.count()) +
            " ms");
    }

    Master master(line, o);
    Counters& n = master.counters();
    LineKeeper keeper(line, [&sink](bool open) { sink.portStateChanged(open); });
    if (!keeper.start()) return kExitPort;

    const auto start = line.now();
    std::optional<SteadyClock::time_point> end;
    if (o.durationS) {
        end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*o.durationS));
    }
    PollSchedule schedule(start, interval, o.count, end);
    PollTick tick(line, master, keeper, o, run, sink, turns);
    bool outputFailed = false;
    bool stopped = false;

    while (!schedule.done()) {
        // A wake before the tick comes from a sink that failed meanwhile.
        // Clients' requests fill the slack before the tick, so the poll
        // keeps its grid; a wake is also a client's request arriving.
        bool awake = true;
        while (true) {
            if (turns && !turns->serve(schedule.due()) && keeper.isOpen()) keeper.lost();
            awake = keeper.sleepUntil(schedule.due());
            if (!awake || line.now() >= schedule.due() || sink.broken()) break;
        }
        if (!awake) {
            stopped = true;
            break;
        }
        if (sink.broken()) {
            Say(sink.error());
            outputFailed = true;
            break;
        }
        if (sigpipe.takeReopen()) sink.reopen();
        // Woken late (a client's exchange, a slow sink): the ticks passed
        // over get their records first, so times never go back along seq.
        if (!tick.overruns(schedule.skipToLatest(line.now(), line.wallNow()))) {
            outputFailed = true;
            break;
        }

        const PollTick::End ticked = tick.queries();
        stopped = ticked == PollTick::End::Stopped;
        outputFailed = ticked == PollTick::End::OutputFailed;
        // A stop that came while a record was written ends the poll too.
        stopped = stopped || sigpipe.stopRequested();
        if (outputFailed || stopped) break;
        schedule.next();
        // Each skipped tick leaves one overrun record per address, timed
        // when its request would have gone out.
        if (!tick.overruns(schedule.skipPassed(line.now(), line.wallNow()))) {
            outputFailed = true;
            break;
        }
    }
    keeper.sayHeld();
    Say("poll: " + Summary(n));
    if (outputFailed) return kExitOutput;
    if (stopped) return kExitOk;
    return n.answered > 0 ? kExitOk : kExitDevice;
}

int ServeOn(Line& line, SignalPipe& sigpipe, SlackTurns& turns) {
    LineKeeper keeper(line, [](bool) {});
    if (!keeper.start()) return kExitPort;
    // No grid of its own: every request fits before a tick that never comes.
    const auto never = SteadyClock::time_point::max();
    while (!sigpipe.stopRequested()) {
        if (!turns.serve(never) && keeper.isOpen()) keeper.lost();
        // Waking once a second keeps the closed line's timed reopen going.
        if (!keeper.sleepUntil(line.now() + std::chrono::seconds(1))) break;
    }
    return kExitOk;
}

}  // namespace ph::cli
