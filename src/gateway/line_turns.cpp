#include "gateway/line_turns.h"

#include <algorithm>

#include "poll/line_timing.h"
#include "poll/master.h"
#include "protocol/register_map.h"

namespace ph::cli::gateway {

namespace {

using link::SteadyClock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A late reply still coming in after the guard is read on for at most
// this many frame gaps: a line that never falls silent must not keep the
// poll waiting.
constexpr int kMostSettleRounds = 8;

bool IsAnswer(const link::Exchange& ex) {
    return !ex.portLost && !ex.stopped && (ex.fault == ReplyFault::None || ex.fault == ReplyFault::Exception);
}

}  // namespace

TurnSettings TurnSettingsOf(const ServePlan& o, const PollPlan& p) {
    TurnSettings s;
    s.baud = p.baud;
    s.wait = o.serveTimeoutMs ? milliseconds(*o.serveTimeoutMs) : ServeTimeoutDefault(p.baud);
    s.silence = FrameSilence(p.baud, p.gapMs);
    if (o.besidePoll && p.intervalMs) {
        s.interval = milliseconds(*p.intervalMs);
        s.polled = p.addresses;
    }
    s.hold = std::chrono::seconds(o.serveHoldS);
    return s;
}

LineTurns::LineTurns(link::Line& line, TurnSettings s, ClientQueue& queue, GatewayCounters& counters, ReplyPost post)
    : line_(line), s_(std::move(s)), queue_(queue), n_(counters), post_(std::move(post)) {
    // The poll's data queries as its own turns take them: the gap, the
    // request and the reply.
    const microseconds one = s_.silence + CharsTime(reg::kFrameSize + reg::kDataQueryReplyBase + 2 * 3, s_.baud);
    pollTime_ = one * static_cast<long>(s_.polled.size());
}

microseconds LineTurns::guard(const ExpectedReply& expected) const {
    // A reply that begins just as the wait ends is wholly in, and the line
    // silent again, before the guard is over.
    return CharsTime(static_cast<double>(expected.length), s_.baud) + s_.silence;
}

microseconds LineTurns::turnTime(const ClientCheck& check) const {
    const microseconds one = s_.silence + CharsTime(reg::kFrameSize, s_.baud) + s_.wait + guard(check.expected);
    // An address change asks the new address first: two exchanges.
    return check.addressChange ? 2 * one : one;
}

void LineTurns::answer(const ClientRequest& r, ByteVector rtu) {
    post_(ClientReply{r.client, r.mbap, r.transaction, std::move(rtu)});
}

void LineTurns::noAnswer(const ClientRequest& r) {
    const RequestFrame& frame = r.check.frame;
    answer(r, r.mbap ? ExceptionFrame(frame[0], frame[1], kTargetFailedToRespond) : ByteVector{});
}

void LineTurns::polled(int address, bool answered) {
    pollAnswered_[address] = answered;
    if (answered) held_.erase(static_cast<std::uint8_t>(address));
}

bool LineTurns::isHeld(std::uint8_t station) {
    const auto it = held_.find(station);
    if (it == held_.end()) return false;
    if (line_.now() < it->second) return true;
    held_.erase(it);
    return false;
}

bool LineTurns::quietUntil(SteadyClock::time_point t) {
    // A wake (another client's request) must not cut the frame gap short.
    while (line_.now() < t) {
        if (!line_.sleepUntil(t)) return false;
    }
    return true;
}

void LineTurns::drainLate() {
    if (const std::size_t late = line_.drain()) {
        ++n_.lateReplies;
        n_.lateBytes += late;
    }
}

bool LineTurns::serve(SteadyClock::time_point due) {
    while (const auto r = queue_.front()) {
        if (!line_.isOpen()) {
            queue_.pop();
            ++n_.lost;
            answer(*r, r->mbap ? ExceptionFrame(r->check.frame[0], r->check.frame[1], kPathUnavailable) : ByteVector{});
            continue;
        }
        if (isHeld(r->check.frame[0])) {
            queue_.pop();
            ++n_.held;
            noAnswer(*r);
            continue;
        }
        const microseconds turn = turnTime(r->check);
        const auto now = line_.now();
        const bool neverFits = s_.interval && pollTime_ + turn > *s_.interval;
        bool fits = !neverFits && now + turn <= due;
        if (!fits && !neverFits) {
            if (!waiting_ || waiting_->first != r->sequence) waiting_ = std::make_pair(r->sequence, now);
            if (now - waiting_->second < kLongestWait) return true;
        }
        waiting_.reset();
        queue_.pop();
        if (!fits) {
            ++n_.noSlot;
            noAnswer(*r);
            continue;
        }
        switch (run(*r, due)) {
            case Outcome::Replied: break;
            case Outcome::Lost: return false;
            case Outcome::Stopped: return true;
        }
    }
    return true;
}

bool LineTurns::settle(const ExpectedReply& expected, SteadyClock::time_point due, bool& late) {
    late = false;
    // Past the guard the line is listened to for one more wait, cut just
    // before the tick: a station somewhat slower than the wait is heard
    // out, and its reply is the gateway's to throw away, not the poll's to
    // mistake for its own.
    const auto now = line_.now();
    auto more = now + guard(expected) + s_.wait;
    if (due != SteadyClock::time_point::max()) more = std::min(more, due - s_.silence);
    const auto until = std::max(now + guard(expected), more);
    if (!quietUntil(until)) return false;
    std::size_t got = line_.drain();
    if (got == 0) return true;
    late = true;
    ++n_.lateReplies;
    // The rest of a reply that came near the guard's end.
    for (int round = 0; got > 0 && round < kMostSettleRounds; ++round) {
        n_.lateBytes += got;
        const auto quiet = std::min(line_.lastActivity() + s_.silence, std::max(due, line_.now()));
        if (!quietUntil(quiet)) return false;
        got = line_.drain();
    }
    n_.lateBytes += got;
    return true;
}

LineTurns::Outcome LineTurns::run(const ClientRequest& r, SteadyClock::time_point due) {
    const RequestFrame& frame = r.check.frame;
    auto exchange = [&](const RequestFrame& f, const ExpectedReply& e) -> std::optional<link::Exchange> {
        if (!quietUntil(line_.lastActivity() + s_.silence)) return std::nullopt;
        drainLate();
        return line_.exchange(f, e, s_.wait);
    };
    auto lostOrStopped = [&](const link::Exchange& ex) {
        if (ex.stopped) return Outcome::Stopped;
        ++n_.lost;
        answer(r, r.mbap ? ExceptionFrame(frame[0], frame[1], kPathUnavailable) : ByteVector{});
        return Outcome::Lost;
    };
    // A station silent to a client: answered without the line for a while,
    // unless the poll hears it.
    auto hold = [&](std::uint8_t station) {
        const auto it = pollAnswered_.find(station);
        if (s_.hold.count() > 0 && !(it != pollAnswered_.end() && it->second)) held_[station] = line_.now() + s_.hold;
    };

    if (r.check.addressChange) {
        // As set-address does: the change goes out only when the new
        // address stayed silent for the whole wait, and after it.
        const int target = r.check.newAddress;
        bool free = target >= reg::kMinAddress && target <= reg::kMaxNewAddress;
        if (free) {
            const FrameFields probeFields = DataQueryFields(target);
            const ExpectedReply probeExpected = ExpectedReplyOf(Request::DataQuery, probeFields);
            const auto probe = exchange(BuildFrame(Request::DataQuery, probeFields), probeExpected);
            if (!probe) return Outcome::Stopped;
            if (probe->portLost || probe->stopped) return lostOrStopped(*probe);
            free = probe->fault == ReplyFault::Timeout && probe->received == 0;
            if (probe->fault == ReplyFault::Timeout) {
                bool late = false;
                if (!settle(probeExpected, due, late)) return Outcome::Stopped;
                free = free && !late;
            }
        }
        if (!free) {
            ++n_.refused;
            answer(r, ExceptionFrame(frame[0], frame[1], kIllegalDataValue));
            return Outcome::Replied;
        }
    }

    const auto ex = exchange(frame, r.check.expected);
    if (!ex) return Outcome::Stopped;
    if (ex->portLost || ex->stopped) return lostOrStopped(*ex);
    if (IsAnswer(*ex)) {
        ++n_.served;
        answer(r, ex->frame);
        return Outcome::Replied;
    }
    ++n_.timedOut;
    if (ex->fault == ReplyFault::Timeout) {
        hold(frame[0]);
        bool late = false;
        if (!settle(r.check.expected, due, late)) {
            noAnswer(r);
            return Outcome::Stopped;
        }
    }
    noAnswer(r);
    return Outcome::Replied;
}

}  // namespace ph::cli::gateway
