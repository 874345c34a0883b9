#pragma once

#include <string>
#include <vector>

namespace ph::cli {

// The known name a mistyped one was most likely meant to be: the closest
// by edits (a letter added, dropped, changed or two swapped), when it is
// close enough to be a typo rather than another word; empty otherwise.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);

}  // namespace ph::cli
