/*
 * Holds a poll's port open across losses by alternating between two states. While the port is
 * open, sleeping is left to the MasterLink; while it is closed, sleepUntil also waits for a device
 * event or the next timed try and reopens the port itself. lost() and a start() that finds the
 * device missing both lead to expectBack, which sets up the watch and the timer that sleepUntil
 * works from.
 */
#include "cli/line_keeper.h"

#include <algorithm>

namespace ph::cli {

namespace {

constexpr std::chrono::seconds kFirstReopen{1};
constexpr std::chrono::seconds kLongestReopen{30};

}  // namespace

LineKeeper::LineKeeper(MasterLink& link, std::string path, int baud, bool rs485, std::function<void(bool)> changed)
    : link_(link), path_(std::move(path)), baud_(baud), rs485_(rs485), changed_(std::move(changed)) {}

// True does not mean open: a missing device also gives true, and changed_ is then first called
// when tryOpen succeeds.
bool LineKeeper::start() {
    const OpenResult first = link_.open(path_, baud_, rs485_);
    if (first.error == OpenError::None) {
        changed_(true);
        return true;
    }
    if (first.error != OpenError::Missing) {
        Say(first.message);
        return false;
    }
    reporter_.say(first.message + "; waiting for it");
    expectBack();
    return true;
}

void LineKeeper::lost() {
    link_.close();
    changed_(false);
    reporter_.say("port " + path_ +
                  " was lost; reopening it as soon as it is back, else every second, backing off to 30 s");
    expectBack();
}

void LineKeeper::expectBack() {
    backoff_ = kFirstReopen;
    nextTry_ = SteadyClock::now() + backoff_;
    if (!watching_) {
        watching_ = watch_.watch(path_);
        // Not fatal, since the timer still runs; the next expectBack tries the watch again.
        if (!watching_) {
            reporter_.say("cannot watch for port " + path_ + " to come back (" + watch_.error() +
                          "); trying on the timer only");
        }
    } else {
        watch_.takeEvents();  // rearms for the device as it is now
    }
}

void LineKeeper::tryOpen() {
    const OpenResult r = link_.open(path_, baud_, rs485_);
    if (r.error == OpenError::None) {
        Say("port " + path_ + " is back; polling resumes");
        changed_(true);
        return;
    }
    reporter_.say(r.message + "; trying again");
    // Doubles after each failed try and stops at the limit: 1, 2, 4, 8, 16, then 30 s, because 32
    // is cut.
    backoff_ = std::min<SteadyClock::duration>(backoff_ * 2, kLongestReopen);
    nextTry_ = SteadyClock::now() + backoff_;
}

bool LineKeeper::sleepUntil(SteadyClock::time_point t) {
    while (true) {
        // Tried before the wait, so a port that comes back here spends the rest of the time in the
        // link's own sleep.
        if (!link_.isOpen() && SteadyClock::now() >= nextTry_) tryOpen();
        if (link_.isOpen()) return link_.sleepUntil(t);
        const int fd = watching_ ? watch_.fd() : -1;
        switch (link_.waitUntil(std::min(t, nextTry_), fd)) {
            case MasterLink::WaitEnd::Stop: return false;
            case MasterLink::WaitEnd::Wake: return true;
            case MasterLink::WaitEnd::Ready:
                // The device (or its link) appeared or changed: at once.
                if (watch_.takeEvents()) nextTry_ = SteadyClock::now();
                break;
            case MasterLink::WaitEnd::Time:
                // When a try is due as well, the loop goes round once more and makes it before the
                // sleep ends.
                if (SteadyClock::now() >= t && SteadyClock::now() < nextTry_) return true;
                break;
        }
    }
}

}  // namespace ph::cli
