#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "process/say.h"

namespace ph::cli {

// Trouble that lasts (a lost port, an absent broker, a full queue) is
// said once and then at most every ten seconds, never on every tick. What
// comes in between is held back, never dropped: once the ten seconds are
// over it is summed up in one line, "3 more reconnect attempts failed:
// CAUSE", with the latest cause.
class QuietReporter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kEvery{10};

    explicit QuietReporter(std::function<void(const std::string&)> out = Say) : out_(std::move(out)) {}
    ~QuietReporter() { flush(); }
    QuietReporter(const QuietReporter&) = delete;
    QuietReporter& operator=(const QuietReporter&) = delete;

    // Says `text`, or holds it back as one more of `kind` ("reconnect
    // attempts failed") whose latest cause is `cause`. Without a kind,
    // held lines are summed up by the latest of them.
    void say(const std::string& text, const std::string& kind = {}, const std::string& cause = {},
             Clock::time_point now = Clock::now()) {
        if (said_ && now - last_ < kEvery) {
            ++held_;
            kind_ = kind.empty() ? "message(s) like it held back, the latest" : kind;
            cause_ = kind.empty() ? text : cause;
            return;
        }
        flush();
        said_ = true;
        last_ = now;
        out_(text);
    }

    // True while a line said now would be held back.
    bool quiet(Clock::time_point now = Clock::now()) const { return said_ && now - last_ < kEvery; }

    // The summary once the quiet time is over: for a caller that can
    // look in now and then (a timer), so that it does not wait for the
    // next line.
    void flushIfDue(Clock::time_point now = Clock::now()) {
        if (held_ > 0 && now - last_ >= kEvery) {
            flush();
            last_ = now;
        }
    }

    // The summary now, if anything was held back: before a line that
    // ends the trouble ("connected"), and at the end.
    void flush() {
        if (held_ == 0) return;
        out_(std::to_string(held_) + " more " + kind_ + (cause_.empty() ? "" : ": " + cause_));
        held_ = 0;
    }

private:
    std::function<void(const std::string&)> out_;
    bool said_ = false;
    Clock::time_point last_{};
    std::size_t held_ = 0;
    std::string kind_;
    std::string cause_;
};

}  // namespace ph::cli
