/*
 * Asks the sensors for measurements, once for a read or on a fixed beat for a poll, and writes a
 * record for each request to a sink. RunPoll picks the output and PollInto runs the loop: wait for
 * the tick, reopen a lost port if it is time, ask each address, then account for the ticks that
 * were missed. RecordOf turns an exchange into a record for both commands. The steady clock sets
 * the beat, and the wall clock only stamps the records.
 */
#include "cli/poll_loop.h"

#include <algorithm>
#include <map>

#include "cli/exit_codes.h"
#include "cli/quiet_reporter.h"

namespace ph::cli {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kFirstReopen{1};
constexpr seconds kLongestReopen{30};

std::string Summary(const Counters& n) {
    return "sent " + std::to_string(n.sent) + ", answered " + std::to_string(n.answered) + ", timeouts " +
           std::to_string(n.timeouts) + ", bad replies " + std::to_string(n.bad) + ", late replies discarded " +
           std::to_string(n.late) + " bytes, overruns " + std::to_string(n.overruns);
}

}  // namespace

Record RecordOf(int address, const std::string& run, unsigned long long seq, WallClock::time_point sent,
                const Exchange& ex) {
    Record r;
    r.time = sent;
    r.address = address;
    r.run = run;
    r.seq = seq;
    // The lost port is tested first because an Exchange starts out with the fault Timeout;
    // otherwise a vanished port could be recorded as a silent sensor.
    if (ex.portLost) {
        r.error = "port-lost";
    } else if (ex.fault == ReplyFault::None) {
        r.values = DecodeMeasurement(ex.frame);
        // A reply that passed the checks but does not decode becomes a "length" error instead of a
        // record with no values.
        if (!r.values) r.error = "length";
    } else {
        r.error = FaultToken(ex.fault, ex.exceptionCode);
    }
    return r;
}

// A failing sensor does not end the read: the remaining addresses are still asked, and the exit
// code tells at the end. A failed output ends it at once, and a stop counts as success.
int RunRead(const Context& c) {
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    bool allGood = true;
    for (const int address : c.options.addresses) {
        const auto sent = WallClock::now();
        const Exchange ex = s.master().ask(Request::DataQuery, DataQueryFields(address));
        if (ex.stopped) return kExitOk;
        const Record r = RecordOf(address, c.run, 1, sent, ex);
        if (!r.error.empty()) {
            allGood = false;
            Say(FaultText(address, ex));
        }
        if (!s.out().write(r)) {
            SayOutputFault(s.out());
            return kExitOutput;
        }
    }
    return allGood ? kExitOk : kExitDevice;
}

int RunPoll(const Context& c) {
    if (!c.options.mqtt.empty()) return RunBrokerPoll(c);
    std::string error;
    // The output is opened before the port, so a bad path ends the poll before the serial line is
    // touched.
    auto sink = LineSink::Open(c.options.output, c.options.format, error);
    if (!sink) {
        Say(error);
        return kExitOutput;
    }
    return PollInto(c, *sink);
}

int PollInto(const Context& c, RecordSink& sink) {
    const CliOptions& o = c.options;
    const milliseconds interval(*o.intervalMs);
    const auto wire = DataQueryWireTime(o.baud) * static_cast<long>(o.addresses.size());
    // Only a warning: the poll still runs, and ticks that cannot be kept show up as overruns.
    if (wire > interval) {
        Say("warning: " + std::to_string(o.addresses.size()) + " address(es) take about " +
            std::to_string(std::chrono::duration_cast<milliseconds>(wire).count()) + " ms on the wire at " +
            std::to_string(o.baud) + " baud, longer than the interval of " + std::to_string(interval.count()) +
            " ms");
    }

    MasterLink link(c.sigpipe, o.verbose);
    Master master(link, o);
    Counters& n = master.counters();
    QuietReporter reporter;
    const std::string path = ResolvePort(o.port, c.programDir);
    const OpenResult first = link.open(path, o.baud, o.rs485);
    // A missing port may still be plugged in, so the poll starts without it; other open errors end
    // the run here.
    if (first.error != OpenError::None && first.error != OpenError::Missing) {
        Say(first.message);
        return kExitPort;
    }
    if (first.error == OpenError::Missing) reporter.say(first.message + "; waiting for it");

    std::map<int, unsigned long long> seq;
    auto emit = [&](const Record& r) {
        if (sink.write(r)) return true;
        Say(sink.error());
        return false;
    };
    const auto start = SteadyClock::now();
    const auto wallStart = WallClock::now();
    std::optional<SteadyClock::time_point> end;
    if (o.durationS) {
        end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*o.durationS));
    }
    SteadyClock::duration backoff = kFirstReopen;
    auto nextReopen = start + backoff;
    long long k = 0;
    bool outputFailed = false;

    while (!c.sigpipe.stopRequested()) {
        // k counts ticks, skipped ones included, so overruns use up the count as well.
        if (o.count && k >= *o.count) break;
        // Each tick is computed from the start, not from the previous one, so delays do not add
        // up. The end is exclusive: 10 s at an interval of 5 s polls at 0 and 5 s.
        const auto tick = start + k * interval;
        if (end && tick >= *end) break;
        // A wake before the tick comes from a sink that failed meanwhile.
        bool awake = true;
        // sleepUntil also returns true on an early wake, so it is called again until the tick has
        // come or the sink is broken; false means a stop.
        while ((awake = link.sleepUntil(tick)) && SteadyClock::now() < tick && !sink.broken()) {
        }
        if (!awake) break;
        if (sink.broken()) {
            Say(sink.error());
            outputFailed = true;
            break;
        }
        // Done between cycles, so the records of one cycle are not split by a reopen.
        if (c.sigpipe.takeReopen()) sink.reopen();

        // Reopening is tried only at a tick, so a long interval stretches the waits. While it
        // keeps failing the backoff goes 1, 2, 4, 8, 16 and then 30 s.
        if (!link.isOpen() && SteadyClock::now() >= nextReopen) {
            const OpenResult r = link.open(path, o.baud, o.rs485);
            if (r.error == OpenError::None) {
                backoff = kFirstReopen;
                Say("port " + path + " is back; polling resumes");
            } else {
                reporter.say(r.message + "; trying again");
                backoff = std::min<SteadyClock::duration>(backoff * 2, kLongestReopen);
                nextReopen = SteadyClock::now() + backoff;
            }
        }
        for (const int address : o.addresses) {
            const auto sent = WallClock::now();
            Exchange ex;
            if (link.isOpen()) {
                ex = master.ask(Request::DataQuery, DataQueryFields(address));
                if (ex.stopped) break;
            } else {
                // With no port each address still gets its "port-lost" record, so an outage shows
                // in the output and the sequence numbers run on.
                ex.portLost = true;
            }
            // Closing here makes the remaining addresses of this cycle take the branch above
            // instead of asking a dead port.
            if (ex.portLost && link.isOpen()) {
                link.close();
                reporter.say("port " + path + " was lost; reopening it every second, backing off to 30 s");
                backoff = kFirstReopen;
                nextReopen = SteadyClock::now() + backoff;
            }
            // A new map entry starts at 0, so the first record of an address is number 1. A
            // stopped exchange leaves before this and uses up no number.
            if (!emit(RecordOf(address, c.run, ++seq[address], sent, ex))) {
                outputFailed = true;
                break;
            }
        }
        if (outputFailed || c.sigpipe.stopRequested()) break;
        ++k;
        // Ticks whose time passed while this cycle ran are skipped, never
        // sent late in a burst; each leaves one overrun record per address.
        const auto now = SteadyClock::now();
        // If the cycle at 0 took 2500 ms with an interval of 1000, the ticks at 1000 and 2000
        // become overruns and the next request goes out at 3000. The other two conditions keep
        // overruns within the count and the duration.
        while (now > start + k * interval && !(o.count && k >= *o.count) && !(end && start + k * interval >= *end)) {
            for (const int address : o.addresses) {
                Record r;
                // The time the skipped request would have gone out.
                r.time = wallStart + std::chrono::duration_cast<WallClock::duration>(k * interval);
                r.address = address;
                r.run = c.run;
                r.seq = ++seq[address];
                r.error = "overrun";
                ++n.overruns;
                if (!emit(r)) {
                    outputFailed = true;
                    break;
                }
            }
            // The break above leaves only the address loop, so the failure has to be passed on
            // here and once more below.
            if (outputFailed) break;
            ++k;
        }
        if (outputFailed) break;
    }
    Say("poll: " + Summary(n));
    // The order decides: a failed output outranks a stop, and a stop is a success even when no
    // sensor answered. A poll that ran to its end needs at least one answer.
    if (outputFailed) return kExitOutput;
    if (c.sigpipe.stopRequested()) return kExitOk;
    return n.answered > 0 ? kExitOk : kExitDevice;
}

}  // namespace ph::cli
