#pragma once

#include <chrono>
#include <optional>

#include "link/line/line.h"
#include "poll/line_timing.h"
#include "poll/poll_plan.h"
#include "protocol/data_query.h"
#include "poll/measured_values.h"
#include "protocol/request_frames.h"

// One request at a time, as a MODBUS master must: the line kept silent for
// the RTU frame gap (plus --gap), late bytes drained and counted before
// the request, timeouts retried.
namespace ph::cli {

using link::Exchange;
using link::Line;
using link::OpenError;
using link::OpenResult;
using link::SteadyClock;

struct Counters {
    unsigned long long sent = 0;      // frames written, retries included
    unsigned long long answered = 0;  // valid replies (exceptions included)
    unsigned long long timeouts = 0;  // a gateway's "no answer" exceptions too
    unsigned long long bad = 0;       // crc, length, mismatch
    unsigned long long lost = 0;      // exchanges the port vanished under
    unsigned long long lateReplies = 0;  // drains that found bytes waiting, and replies
                                         // under another MODBUS TCP id passed over
    unsigned long long lateBytes = 0;    // the bytes those drains discarded
    unsigned long long overruns = 0;  // overrun records written
};

class Master {
public:
    Master(Line& line, const PollPlan& o);

    // retries: how often a timeout is tried again (the address change: 0).
    Exchange ask(Request r, const FrameFields& f, int retries, std::chrono::milliseconds timeout);
    Exchange ask(Request r, const FrameFields& f) { return ask(r, f, retries_, timeout_); }

    Counters& counters() { return counters_; }
    Line& link() { return link_; }
    // The RTU frame gap at the line rate, plus --gap.
    std::chrono::microseconds silence() const { return silence_; }

private:
    Line& link_;
    int retries_;
    std::chrono::milliseconds timeout_;
    std::chrono::microseconds silence_;
    Counters counters_;
};

}  // namespace ph::cli
