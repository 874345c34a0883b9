#include "gateway/line_turns.h"

#include "poll/master.h"
#include "protocol/register_map.h"

namespace ph::cli::gateway {

namespace {

using link::SteadyClock;
using std::chrono::microseconds;

constexpr long kBitsPerChar = 11;

bool IsAnswer(const link::Exchange& ex) {
    return !ex.portLost && !ex.stopped && (ex.fault == ReplyFault::None || ex.fault == ReplyFault::Exception);
}

}  // namespace

LineTurns::LineTurns(link::Line& line, TurnSettings s, ClientQueue& queue, GatewayCounters& counters, ReplyPost post)
    : line_(line), s_(s), queue_(queue), n_(counters), post_(std::move(post)) {}

microseconds LineTurns::wireTime(const ExpectedReply& expected) const {
    const double chars = reg::kFrameSize + static_cast<double>(expected.length);
    return microseconds(static_cast<long long>(chars * kBitsPerChar * 1000000.0 / s_.baud)) + 2 * s_.silence;
}

void LineTurns::answer(const ClientRequest& r, ByteVector rtu) {
    post_(ClientReply{r.client, r.mbap, r.transaction, std::move(rtu)});
}

bool LineTurns::quietUntil(SteadyClock::time_point t) {
    // A wake (another client's request) must not cut the frame gap short.
    while (line_.now() < t) {
        if (!line_.sleepUntil(t)) return false;
    }
    return true;
}

bool LineTurns::serve(SteadyClock::time_point due) {
    while (const auto r = queue_.front()) {
        if (!line_.isOpen()) {
            queue_.pop();
            ++n_.lost;
            answer(*r, r->mbap ? ExceptionFrame(r->check.frame[0], r->check.frame[1], kPathUnavailable) : ByteVector{});
            continue;
        }
        if (line_.now() + wireTime(r->check.expected) > due) {
            const bool waitedATick = deferred_ && deferred_->first == r->client && deferred_->second != due;
            if (!waitedATick) {
                deferred_ = std::make_pair(r->client, due);
                return true;
            }
        }
        deferred_.reset();
        queue_.pop();
        switch (run(*r)) {
            case Outcome::Replied: break;
            case Outcome::Lost: return false;
            case Outcome::Stopped: return true;
        }
    }
    return true;
}

LineTurns::Outcome LineTurns::run(const ClientRequest& r) {
    const RequestFrame& frame = r.check.frame;
    auto noAnswer = [&] {
        answer(r, r.mbap ? ExceptionFrame(frame[0], frame[1], kTargetFailedToRespond) : ByteVector{});
    };
    auto exchange = [&](const RequestFrame& f, const ExpectedReply& e) -> std::optional<link::Exchange> {
        if (!quietUntil(line_.lastActivity() + s_.silence)) return std::nullopt;
        line_.drain();
        return line_.exchange(f, e, s_.timeout);
    };
    auto lostOrStopped = [&](const link::Exchange& ex) {
        if (ex.stopped) return Outcome::Stopped;
        ++n_.lost;
        answer(r, r.mbap ? ExceptionFrame(frame[0], frame[1], kPathUnavailable) : ByteVector{});
        return Outcome::Lost;
    };

    if (r.check.addressChange) {
        // As set-address does: the change goes out only when the new
        // address stayed silent for the whole wait.
        const int target = r.check.newAddress;
        bool free = target >= reg::kMinAddress && target <= reg::kMaxNewAddress;
        if (free) {
            const FrameFields probeFields = DataQueryFields(target);
            const auto probe = exchange(BuildFrame(Request::DataQuery, probeFields),
                                        ExpectedReplyOf(Request::DataQuery, probeFields));
            if (!probe) return Outcome::Stopped;
            if (probe->portLost || probe->stopped) return lostOrStopped(*probe);
            free = probe->fault == ReplyFault::Timeout && probe->received == 0;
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
    } else {
        ++n_.timedOut;
        noAnswer();
    }
    return Outcome::Replied;
}

}  // namespace ph::cli::gateway
