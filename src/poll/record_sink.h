#pragma once

#include <string>

#include "poll/record.h"

namespace ph::cli {

// Where the records of a poll go: stdout, a file, and (later) a broker.
// A sink takes each record whole or reports why it cannot.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // False once the sink cannot take records any more; error() says why.
    virtual bool write(const Record& r) = 0;
    // Log rotation asks for this (SIGHUP); sinks without a file ignore it.
    virtual void reopen() {}
    virtual std::string error() const = 0;
    // True once the sink failed on its own, between writes (a broker that
    // refused the login); the next write would fail with error().
    virtual bool broken() const { return false; }
    // The poll's port was opened (or found missing at the start), lost,
    // or is back. Only sinks that show the port's state use it.
    virtual void portStateChanged(bool /*open*/) {}
};

}  // namespace ph::cli
