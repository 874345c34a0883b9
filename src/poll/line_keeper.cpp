#include "poll/line_keeper.h"

#include <algorithm>

namespace ph::cli {

namespace {

using link::SteadyClock;
using link::WaitEnd;

constexpr std::chrono::seconds kFirstReopen{1};
constexpr std::chrono::seconds kLongestReopen{30};
// How the summary of tries held back by the reporter reads.
const std::string kFailedTries = "tries to open it failed";
// ... and of a line that is dropped and made again on every tick.
const std::string kLostAndBack = "messages of the port lost and back, the latest cause";
// ... and of a connection made again because nothing answered on it.
const std::string kReconnects = "reconnects of a connection that answered nothing";

}  // namespace

LineKeeper::LineKeeper(link::Line& line, std::function<void(bool)> changed)
    : line_(line), changed_(std::move(changed)) {
    line_.setNotes([this](const std::string& text) {
        lastCause_ = text;
        reporter_.say(text, kLostAndBack, text, line_.now());
    });
}

LineKeeper::~LineKeeper() { line_.setNotes({}); }

bool LineKeeper::start() {
    const link::OpenResult first = line_.open();
    if (first.error == link::OpenError::None) {
        changed_(true);
        return true;
    }
    if (first.error != link::OpenError::Missing) {
        Say(first.message);
        return false;
    }
    reporter_.say(first.message + "; waiting for it", kFailedTries, first.message, line_.now());
    expectBack();
    return true;
}

void LineKeeper::lost() {
    line_.close();
    changed_(false);
    lastCause_ = "port " + line_.name() + " was lost";
    reporter_.say("port " + line_.name() +
                      " was lost; reopening it as soon as it is back, else every second, backing off to 30 s",
                  {}, {}, line_.now());
    expectBack();
}

void LineKeeper::reconnect(const std::string& why) {
    line_.close();
    lastCause_ = "port " + line_.name() + ": " + why;
    reporter_.say(lastCause_ + "; closing the connection and making it again", kReconnects, why, line_.now());
    const link::OpenResult r = line_.open();
    if (r.error == link::OpenError::None) return;
    changed_(false);
    reporter_.say(r.message + "; trying again", kFailedTries, r.message, line_.now());
    expectBack();
}

void LineKeeper::expectBack() {
    backoff_ = kFirstReopen;
    nextTry_ = line_.now() + backoff_;
}

void LineKeeper::tryOpen() {
    const link::OpenResult r = line_.open();
    if (r.error == link::OpenError::None) {
        const std::string back = "port " + line_.name() + " is back; polling resumes";
        const auto now = line_.now();
        if (saidBack_ && now - lastBack_ < QuietReporter::kEvery) {
            // Back again soon after the last time: the line flaps, and
            // this is one more of it, summed up with the rest.
            reporter_.say(back, kLostAndBack, lastCause_.empty() ? back : lastCause_, now);
        } else {
            // What was held back belongs before the good news.
            reporter_.flush();
            Say(back);
            saidBack_ = true;
            lastBack_ = now;
        }
        changed_(true);
        return;
    }
    reporter_.say(r.message + "; trying again", kFailedTries, r.message, line_.now());
    backoff_ = std::min<SteadyClock::duration>(backoff_ * 2, kLongestReopen);
    nextTry_ = line_.now() + backoff_;
}

bool LineKeeper::sleepUntil(SteadyClock::time_point t) {
    while (true) {
        reporter_.flushIfDue(line_.now());
        if (!line_.isOpen() && line_.now() >= nextTry_) tryOpen();
        if (line_.isOpen()) return line_.sleepUntil(t);
        switch (line_.waitUntil(std::min(t, nextTry_), true)) {
            case WaitEnd::Stop: return false;
            case WaitEnd::Wake: return true;
            case WaitEnd::Back: nextTry_ = line_.now(); break;  // at once
            case WaitEnd::Time:
                if (line_.now() >= t && line_.now() < nextTry_) return true;
                break;
        }
    }
}

}  // namespace ph::cli
