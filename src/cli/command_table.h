#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

// Every command of ph-sensor-cli in one table: the parser checks a
// command's words and options against its row, --help prints it, and
// main runs its function. A command exists once or not at all.
namespace ph::cli {

struct Context;

// What the parser sees of a command (CommandSpec), and how it runs.
struct CommandRow : CommandSpec {
    int (*run)(const Context&);
    // Runs until stopped: a closed stdout ends it as an output fault
    // (exit 4). A one-shot command whose reader went away (ports | head)
    // has given all that was wanted and ends quietly with 0.
    bool streams = false;
};

const std::vector<CommandRow>& CommandTable();
// The row of that name, or nullptr.
const CommandRow* FindCommand(const std::string& name);
// The rows as the parser and --help take them.
const CommandSpecs& CommandSpecsOf();

}  // namespace ph::cli
