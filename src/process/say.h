#pragma once

#include <string>

namespace ph::cli {

// Prints a one-line message on stderr, behind the program's name.
void Say(const std::string& text);

}  // namespace ph::cli
