#pragma once

#include <string>

namespace ph::cli {

// The window offers COM1..COM16, and so does the tool.
constexpr int kComPorts = 16;

// What is wrong with a --port text that can never name a line, said with
// what to write instead; empty when it may (a path that does not exist
// yet is fine: poll waits for it). An existing path is always taken as it
// is, whatever it looks like.
std::string PortTextProblem(const std::string& port);

}  // namespace ph::cli
