#pragma once

#include <string>

#include "link/line/line_factory.h"

namespace ph::cli {

using link::kComPorts;

// What is wrong with a --port text that can never name a line, said with
// what to write instead; empty when it may (a path that does not exist
// yet is fine: poll waits for it). An existing path is always taken as it
// is, whatever it looks like.
std::string PortTextProblem(const std::string& port);

}  // namespace ph::cli
