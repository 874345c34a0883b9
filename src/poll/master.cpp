/*
 * Puts requests on the line one at a time and counts what became of them. The frame and the reply
 * expected are built once; each try then waits out the silence, drains stale bytes and makes the
 * exchange. Only a timeout, or a gateway's word for one, goes round again.
 */
#include "poll/master.h"

#include "poll/line_timing.h"
#include "protocol/no_answer.h"

namespace ph::cli {

Master::Master(Line& link, const PollPlan& o)
    : link_(link),
      retries_(o.retries),
      timeout_(o.timeoutMs),
      silence_(FrameSilence(o.baud, o.gapMs)) {}

// retries counts the tries after the first, so 2 allows up to three frames.
Exchange Master::ask(Request r, const FrameFields& f, int retries, std::chrono::milliseconds timeout) {
    const RequestFrame frame = BuildFrame(r, f);
    const ExpectedReply expected = ExpectedReplyOf(r, f);
    Exchange ex;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!link_.sleepUntil(link_.lastActivity() + silence_)) {
            ex.stopped = true;
            return ex;
        }
        // Bytes waiting before the request is sent cannot be its answer.
        if (const std::size_t late = link_.drain()) {
            ++counters_.lateReplies;
            counters_.lateBytes += late;
        }
        ++counters_.sent;
        ex = link_.exchange(frame, expected, timeout);
        // Added on each try, since the next one overwrites ex.
        counters_.lateReplies += ex.lateReplies;
        counters_.lateBytes += ex.lateBytes;
        if (ex.stopped) return ex;
        if (ex.portLost) {
            ++counters_.lost;
            return ex;
        }
        // A device server's word that the sensor behind it was silent is
        // a timeout in all but its name: counted and retried as one.
        if (ex.fault == ReplyFault::Exception && IsGatewayNoAnswer(ex.exceptionCode)) {
            ++counters_.timeouts;
            continue;
        }
        switch (ex.fault) {
            case ReplyFault::None:
            case ReplyFault::Exception: ++counters_.answered; return ex;
            case ReplyFault::Crc:
            case ReplyFault::Length:
            case ReplyFault::Mismatch: ++counters_.bad; return ex;
            case ReplyFault::Timeout: ++counters_.timeouts; break;
        }
    }
    // The tries are used up and ex is the last one's: a gateway's no-answer still carries the
    // Exception fault here, not Timeout.
    return ex;
}

}  // namespace ph::cli
