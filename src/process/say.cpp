/*
 * Writes one prefixed line to stderr and flushes it at once.
 */
#include "process/say.h"

#include <cstdio>

namespace ph::cli {

void Say(const std::string& text) {
    std::fprintf(stderr, "ph-sensor-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace ph::cli
