#pragma once

#include <cstddef>
#include <string>

namespace ph::clitest {

// Lines that say the word, the reporter's "N more ..." summaries apart:
// a lasting fault is said once, and what it held back is summed up.
inline std::size_t SaidLines(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find(word) != std::string::npos && line.find(" more ") == std::string::npos) ++n;
        at = end + 1;
    }
    return n;
}

}  // namespace ph::clitest
