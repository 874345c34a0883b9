/*
 * Runs one tick of the poll. queries() asks the addresses one after another, makes each Exchange a
 * Record with RecordOf() and passes it to put(), which stamps the alarm state and writes to the
 * sink. overruns() sends its records down the same path, so both share the sequence numbers per
 * address, the alarm lanes and the clock check. A failed write ends either loop at once, and a
 * stop ends queries() with no record for the address being asked.
 */
#include "poll/poll_tick.h"

#include <cstdlib>

#include "poll/record_reply.h"
#include "process/say.h"

namespace ph::cli {

// The band's state per address, stamped on each record as it goes out:
// the not-answering rule is the outputs' own (--fail-after), so a dead
// sensor turns unknown on the same record that its status turns.
class PollTick::AlarmStamp {
public:
    explicit AlarmStamp(const PollPlan& o) : settings_(o.alarm), failAfter_(o.failAfter) {}

    // Must see an address's records in order, since its streak and machine carry over from one to
    // the next. With no band configured r.alarm stays empty, which keeps the alarm out of the
    // output.
    void stamp(Record& r, SteadyClock::time_point now) {
        if (!settings_.configured()) return;
        auto it = lanes_.find(r.address);
        if (it == lanes_.end()) it = lanes_.emplace(r.address, Lane{{}, instrument::AlarmMachine(settings_)}).first;
        Lane& lane = it->second;
        const instrument::AlarmState before = lane.machine.state();
        lane.streak.add(ReplyOf(r));
        if (r.values) {
            // The machine gets the pH as PhText prints it; a text that does not start with a
            // number leaves end where it was and gives no reading.
            const std::string text = PhText(*r.values);
            char* end = nullptr;
            const double ph = std::strtod(text.c_str(), &end);
            if (end != text.c_str()) lane.machine.reading(ph, now);
        }
        // The streak already counts this record. Testing before spares a lane that was already
        // unknown another lost().
        if (lane.streak.notAnswering(failAfter_) && before != instrument::AlarmState::Unknown) lane.machine.lost();
        r.alarm = lane.machine.state();
        if (*r.alarm != before) {
            Say("alarm: address " + std::to_string(r.address) + ": " + instrument::AlarmWord(before) + " -> " +
                instrument::AlarmWord(*r.alarm) +
                (r.values ? " at pH " + PhText(*r.values) : std::string(" (not answering)")));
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


Record RecordOf(int address, const std::string& run, unsigned long long seq, WallClock::time_point sent,
                const Exchange& ex) {
    Record r;
    r.time = sent;
    r.address = address;
    r.run = run;
    r.seq = seq;
    // Tested first: for a closed line queries() sets just this flag, and there is no frame to
    // decode.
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

// Keeps a reference to plan.addresses, so the plan must outlive this object. A reconnectAfter_ of
// 0, as on a line that is not a network, turns the reconnect rule off.
PollTick::PollTick(Line& line, Master& master, LineKeeper& keeper, const PollPlan& plan, std::string run,
                   RecordSink& sink, SlackTurns* turns)
    : line_(line),
      master_(master),
      keeper_(keeper),
      addresses_(plan.addresses),
      run_(std::move(run)),
      sink_(sink),
      turns_(turns),
      reconnectAfter_(line.isNetwork() ? plan.reconnectAfter : 0),
      alarms_(std::make_unique<AlarmStamp>(plan)) {}

// Defined here because unique_ptr needs the complete AlarmStamp to delete it, and the header just
// declares it.
PollTick::~PollTick() = default;

bool PollTick::put(Record r) {
    alarms_->stamp(r, line_.now());
    // Records go out in the order of their times; one timed before the
    // record before it means the machine's clock was set back, said once
    // (the records keep the clock's time: nothing is hidden).
    if (lastTime_ && r.time < *lastTime_ && !saidClockBack_) {
        saidClockBack_ = true;
        Say("warning: the machine's clock went back " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*lastTime_ - r.time).count()) +
            " ms (record " + std::to_string(r.seq) + " of address " + std::to_string(r.address) +
            " is timed before the record before it); records keep the clock's time");
    }
    // Keeps the latest time seen: after 10:00:05 and then 10:00:03 it stays at 10:00:05, and the
    // warning says 2000 ms.
    if (!lastTime_ || r.time > *lastTime_) lastTime_ = r.time;
    if (sink_.write(r)) return true;
    Say(sink_.error());
    return false;
}

PollTick::End PollTick::queries() {
    for (const int address : addresses_) {
        const auto sent = line_.wallNow();
        Exchange ex;
        if (keeper_.isOpen()) {
            ex = master_.ask(Request::DataQuery, DataQueryFields(address));
            if (ex.stopped) return End::Stopped;
            // A station the poll hears is never held from a client.
            if (turns_) {
                turns_->polled(address, !ex.portLost && (ex.fault == ReplyFault::None ||
                                                         ex.fault == ReplyFault::Exception));
            }
        } else {
            ex.portLost = true;
        }
        if (ex.portLost && keeper_.isOpen()) keeper_.lost();
        // A lost port leaves the count as it is, and a damaged reply resets it. With
        // reconnectAfter_ at 3 and two silent addresses, the third miss comes at the first address
        // of the second tick.
        if (!ex.portLost) unanswered_ = ex.fault == ReplyFault::Timeout ? unanswered_ + 1 : 0;
        if (reconnectAfter_ > 0 && unanswered_ >= reconnectAfter_ && keeper_.isOpen()) {
            keeper_.reconnect(std::to_string(unanswered_) + " data queries in a row got no answer");
            unanswered_ = 0;
        }
        if (!put(RecordOf(address, run_, ++seq_[address], sent, ex))) return End::OutputFailed;
    }
    return End::Done;
}

bool PollTick::overruns(const std::vector<WallClock::time_point>& skipped) {
    for (const auto when : skipped) {
        for (const int address : addresses_) {
            Record r;
            r.time = when;
            r.address = address;
            r.run = run_;
            // The same counter as in queries(), so a skipped tick uses up a number for the
            // address.
            r.seq = ++seq_[address];
            r.outcome = Outcome::Of(Outcome::Kind::Overrun);
            ++master_.counters().overruns;
            if (!put(r)) return false;
        }
    }
    return true;
}

}  // namespace ph::cli
