/*
 * Routes a line's own messages to its callback, or to stderr.
 */
#include "link/line/line.h"

#include <cstdio>

namespace ph::link {

void Line::note(const std::string& text) const {
    if (notes_) notes_(text);
    else std::fprintf(stderr, "ph-sensor-cli: %s\n", text.c_str());
}

}  // namespace ph::link
