#pragma once

#include <chrono>
#include <string>

#include "cli/command_context.h"

namespace ph::cli {

// Trouble that lasts (a lost port, an absent broker, a full queue) is
// said once and then at most every ten seconds, never on every tick.
class QuietReporter {
public:
    void say(const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        if (said_ && now - last_ < kEvery) return;
        said_ = true;
        last_ = now;
        Say(text);
    }

private:
    static constexpr std::chrono::seconds kEvery{10};
    bool said_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace ph::cli
