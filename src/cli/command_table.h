#pragma once

#include <string>
#include <vector>

// Every command of ph-sensor-cli in one table: the parser checks a
// command's words and options against its row, --help prints it, and
// main runs its function. A command exists once or not at all.
namespace ph::cli {

struct Context;

struct CommandRow {
    const char* name;
    const char* synopsis;  // "get NAME", for the usage line and its error
    const char* help;      // one line in the command list
    int minArgs;
    int maxArgs;
    // The long options it takes, without "--". --help, --version and
    // --config go with every command.
    std::vector<const char*> options;
    int (*run)(const Context&);
    // Runs until stopped: a closed stdout ends it as an output fault
    // (exit 4). A one-shot command whose reader went away (ports | head)
    // has given all that was wanted and ends quietly with 0.
    bool streams = false;
};

const std::vector<CommandRow>& CommandTable();
// The row of that name, or nullptr.
const CommandRow* FindCommand(const std::string& name);
// The command takes --name (the options every command takes included).
bool TakesOption(const CommandRow& command, const std::string& name);

}  // namespace ph::cli
