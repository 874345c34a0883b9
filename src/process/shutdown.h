#pragma once

// Stop and reopen requests from signals, delivered as readable bytes on a
// pipe that the program's waits watch. The handlers only write one byte:
// everything else happens in the loop that reads it.
#include "link/line/line.h"

namespace ph::cli {

class SignalPipe : public link::StopSignals {
public:
    // Installs the handlers for SIGINT, SIGTERM and SIGHUP (once per
    // process). False when the pipe cannot be made.
    bool install();
    // Readable while an event is waiting.
    int fd() const override;
    // Reads the waiting bytes into the two flags below.
    void collect() override;
    // A stop, once asked for, stays asked for.
    bool stopRequested() const override { return stopped_; }
    // How many stop signals came so far: a second one while the program
    // winds down asks it to hurry.
    unsigned stops() const { return stops_; }
    // True once per reopen asked for since the last call.
    bool takeReopen();
    // Makes a wait return early from any thread (an output that failed
    // while the poll sleeps); like the handlers, it only writes a byte.
    static void Wake();
    // True once per wake since the last call.
    bool takeWake() override;

private:
    bool stopped_ = false;
    unsigned stops_ = 0;
    bool reopen_ = false;
    bool woken_ = false;
};

}  // namespace ph::cli
