#pragma once

#include "link/line/line.h"

// Others' requests that the poll lets on its line in the slack before its
// next tick (the gateway's clients). The poll defines what it calls; the
// gateway implements it, so the poll never names the gateway.
namespace ph::cli {

class SlackTurns {
public:
    virtual ~SlackTurns() = default;
    // Runs what fits before `due`. False when the line was lost under one
    // (the caller closes and watches it).
    virtual bool serve(link::SteadyClock::time_point due) = 0;
    // What the poll got from a station (answered: a reply of any kind).
    virtual void polled(int address, bool answered) = 0;
};

}  // namespace ph::cli
