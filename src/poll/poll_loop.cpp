#include "poll/poll_loop.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "process/exit_codes.h"
#include "gateway/serving.h"
#include "poll/calibration_watch.h"
#include "poll/line_keeper.h"
#include "poll/poll_schedule.h"
#include "poll/record_reply.h"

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

// The band's state per address, stamped on each record as it goes out:
// the not-answering rule is the outputs' own (--fail-after), so a dead
// sensor turns unknown on the same record that its status turns.
class AlarmStamp {
public:
    explicit AlarmStamp(const CliOptions& o) : failAfter_(o.failAfter) {
        settings_.low = o.alarmLow;
        settings_.high = o.alarmHigh;
        settings_.hysteresis = o.alarmHysteresis;
        settings_.delayS = o.alarmDelayS;
    }

    void stamp(Record& r, SteadyClock::time_point now) {
        if (!settings_.configured()) return;
        auto it = lanes_.find(r.address);
        if (it == lanes_.end()) it = lanes_.emplace(r.address, Lane{{}, instrument::AlarmMachine(settings_)}).first;
        Lane& lane = it->second;
        const instrument::AlarmState before = lane.machine.state();
        lane.streak.add(ReplyOf(r));
        if (r.values) {
            char* end = nullptr;
            const double ph = std::strtod(r.values->ph.c_str(), &end);
            if (end != r.values->ph.c_str()) lane.machine.reading(ph, now);
        }
        if (lane.streak.notAnswering(failAfter_) && before != instrument::AlarmState::Unknown) lane.machine.lost();
        r.alarm = lane.machine.state();
        if (*r.alarm != before) {
            Say("alarm: address " + std::to_string(r.address) + ": " + instrument::AlarmWord(before) + " -> " +
                instrument::AlarmWord(*r.alarm) +
                (r.values ? " at pH " + r.values->ph : std::string(" (not answering)")));
        }
    }

private:
    struct Lane {
        AnswerStreak streak;
        instrument::AlarmMachine machine;
    };
    instrument::AlarmSettings settings_;
    int failAfter_;
    std::map<int, Lane> lanes_;
};

}  // namespace

Record RecordOf(int address, const std::string& run, unsigned long long seq, WallClock::time_point sent,
                const Exchange& ex) {
    Record r;
    r.time = sent;
    r.address = address;
    r.run = run;
    r.seq = seq;
    if (ex.portLost) {
        r.outcome = Outcome::Of(Outcome::Kind::PortLost);
    } else if (ex.fault == ReplyFault::None) {
        r.values = DecodeMeasurement(ex.frame);
        if (!r.values) r.outcome = Outcome::Of(Outcome::Kind::Length);
    } else {
        r.outcome = Outcome::OfFault(ex.fault, ex.exceptionCode);
    }
    return r;
}

int RunRead(const Context& c) {
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    bool allGood = true;
    for (const int address : c.options.addresses) {
        const auto sent = WallClock::now();
        const Exchange ex = s.master().ask(Request::DataQuery, DataQueryFields(address));
        if (ex.stopped) return kExitOk;
        const Record r = RecordOf(address, c.run, 1, sent, ex);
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
    if (!c.options.mqtt.empty()) return RunBrokerPoll(c);
    std::string error;
    auto sink = LineSink::Open(c.options.output, c.options.format, error);
    if (!sink) {
        Say(error);
        return kExitOutput;
    }
    sink->watchStop(c.sigpipe);
    const auto calibrations = CalibrationWatchOf(c.options);
    return PollServing(c, *sink, nullptr, calibrations.get());
}

int PollInto(const Context& c, RecordSink& sink) {
    const LineChoice line = LineOf(c);
    if (!line.line) return line.exitCode;
    std::string error;
    const auto serving = gateway::StartServing(*line.line, c.options, error);
    if (!error.empty()) {
        Say(error);
        return kExitPort;
    }
    const int code =
        PollOn(*line.line, c.options, c.run, c.sigpipe, sink, serving ? serving->turns.get() : nullptr);
    if (serving) Say("gateway: " + gateway::GatewaySummary(serving->counters));
    return code;
}

int PollOn(Line& line, const CliOptions& o, const std::string& run, SignalPipe& sigpipe, RecordSink& sink,
           gateway::LineTurns* turns) {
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

    std::map<int, unsigned long long> seq;
    // Records go out in the order of their times; one timed before the
    // record before it means the machine's clock was set back, said once
    // (the records keep the clock's time: nothing is hidden).
    std::optional<WallClock::time_point> lastTime;
    bool saidClockBack = false;
    AlarmStamp alarms(o);
    auto emit = [&](Record r) {
        alarms.stamp(r, line.now());
        if (lastTime && r.time < *lastTime && !saidClockBack) {
            saidClockBack = true;
            Say("warning: the machine's clock went back " +
                std::to_string(std::chrono::duration_cast<milliseconds>(*lastTime - r.time).count()) +
                " ms (record " + std::to_string(r.seq) + " of address " + std::to_string(r.address) +
                " is timed before the record before it); records keep the clock's time");
        }
        if (!lastTime || r.time > *lastTime) lastTime = r.time;
        if (sink.write(r)) return true;
        Say(sink.error());
        return false;
    };
    const auto start = line.now();
    std::optional<SteadyClock::time_point> end;
    if (o.durationS) {
        end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*o.durationS));
    }
    PollSchedule schedule(start, interval, o.count, end);
    // Each skipped tick leaves one overrun record per address, timed
    // when its request would have gone out.
    auto emitOverruns = [&](const std::vector<WallClock::time_point>& skipped) {
        for (const auto when : skipped) {
            for (const int address : o.addresses) {
                Record r;
                r.time = when;
                r.address = address;
                r.run = run;
                r.seq = ++seq[address];
                r.outcome = Outcome::Of(Outcome::Kind::Overrun);
                ++n.overruns;
                if (!emit(r)) return false;
            }
        }
        return true;
    };
    bool outputFailed = false;
    bool stopped = false;
    // The poll's own data queries in a row that got nothing back on a
    // network line; any answer from any address resets it, so one dead
    // sensor among answering ones never counts up to it.
    int unanswered = 0;
    const int reconnectAfter = line.isNetwork() ? o.reconnectAfter : 0;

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
        if (!emitOverruns(schedule.skipToLatest(line.now(), line.wallNow()))) {
            outputFailed = true;
            break;
        }

        for (const int address : o.addresses) {
            const auto sent = line.wallNow();
            Exchange ex;
            if (keeper.isOpen()) {
                ex = master.ask(Request::DataQuery, DataQueryFields(address));
                if ((stopped = ex.stopped)) break;
                // A station the poll hears is never held from a client.
                if (turns) turns->polled(address, !ex.portLost && (ex.fault == ReplyFault::None ||
                                                                  ex.fault == ReplyFault::Exception));
            } else {
                ex.portLost = true;
            }
            if (ex.portLost && keeper.isOpen()) keeper.lost();
            if (!ex.portLost) unanswered = ex.fault == ReplyFault::Timeout ? unanswered + 1 : 0;
            if (reconnectAfter > 0 && unanswered >= reconnectAfter && keeper.isOpen()) {
                keeper.reconnect(std::to_string(unanswered) + " data queries in a row got no answer");
                unanswered = 0;
            }
            if (!emit(RecordOf(address, run, ++seq[address], sent, ex))) {
                outputFailed = true;
                break;
            }
        }
        // A stop that came while a record was written ends the poll too.
        stopped = stopped || sigpipe.stopRequested();
        if (outputFailed || stopped) break;
        schedule.next();
        if (!emitOverruns(schedule.skipPassed(line.now(), line.wallNow()))) {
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

int ServeOn(Line& line, SignalPipe& sigpipe, gateway::LineTurns& turns) {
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

int RunServe(const Context& c) {
    const LineChoice line = LineOf(c);
    if (!line.line) return line.exitCode;
    std::string error;
    const auto serving = gateway::StartServing(*line.line, c.options, error);
    if (!serving) {
        Say(error);
        return kExitPort;
    }
    const int code = ServeOn(*line.line, c.sigpipe, *serving->turns);
    Say("serve: " + gateway::GatewaySummary(serving->counters));
    return code;
}

}  // namespace ph::cli
