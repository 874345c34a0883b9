#pragma once

// The program's exit codes, which scripts test.
namespace ph::cli {

enum ExitCode : int {
    kExitOk = 0,      // success; a poll stopped by a signal; a poll that got an answer
    kExitDevice = 1,  // no proper answer, a read-back that differs, an operator's stop
    kExitUsage = 2,   // a bad option or value
    kExitPort = 3,    // the port cannot be opened or set up
    kExitOutput = 4,  // an output that cannot be written
};

}  // namespace ph::cli
