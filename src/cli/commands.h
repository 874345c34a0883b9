#pragma once

#include "cli/command_context.h"

// The commands. Each returns the program's exit code.
namespace ph::cli {

int RunRead(const Context& c);
int RunPoll(const Context& c);
int RunServe(const Context& c);

int RunGet(const Context& c);
int RunSet(const Context& c);
int RunAddress(const Context& c);
int RunSetAddress(const Context& c);
int RunScan(const Context& c);
int RunPorts(const Context& c);
int RunMap(const Context& c);
int RunCalibrate(const Context& c);
int RunCalibrations(const Context& c);

// Reads a parameter's register; the exit code after a message when the
// device did not answer properly.
struct ParameterRead {
    std::optional<RegisterValue> value;
    int exitCode = 0;
};
ParameterRead ReadParameter(Master& m, const ParameterEntry& p, int address);

// Writes the register word to the parameter and reads it back. The word
// read (when one came) and whether the write was echoed.
struct ParameterWrite {
    bool echoed = false;
    std::optional<std::uint16_t> readBack;
};
ParameterWrite WriteParameter(Master& m, const ParameterEntry& p, int address, std::uint16_t word);

}  // namespace ph::cli
