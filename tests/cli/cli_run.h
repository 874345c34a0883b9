#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "sim_process.h"

// ph-sensor-cli as a child process, its stdout and stderr kept apart so
// that the output can be parsed, and the parsers the tests read it with.
namespace ph::clitest {

struct CliRun {
    int status = -1;  // exit code; -1 when killed by a signal or the watchdog
    std::string out;
    std::string err;
};

using ph::e2e::TempDir;

// The program under test.
std::string CliBinary();

// Runs the tool to its end (killed after patienceMs), input on its stdin.
CliRun RunCli(const std::vector<std::string>& args, const std::string& input = {},
              int patienceMs = e2e::kPatienceMs, const std::map<std::string, std::string>& env = {});

// The same as another user (root only): 0 is the caller itself.
CliRun RunCliAs(uid_t user, const std::vector<std::string>& args, const std::string& input = {},
                int patienceMs = e2e::kPatienceMs, const std::map<std::string, std::string>& env = {});

// A copy of it in folder, run from there: its settings folder (the COMn
// links) is then that folder, not the build's.
CliRun RunCliCopiedInto(const std::string& folder, const std::vector<std::string>& args);

// Runs it with stdout on a real pipe whose reader takes the first lines
// of it and then closes its end, as `| head -n lines` does (0: closed
// before the tool writes anything). out holds the lines taken.
CliRun RunCliIntoClosingPipe(const std::vector<std::string>& args, std::size_t lines);

// Starts it in the background with stdout and stderr into files.
pid_t StartCli(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
// The same as another user (root only).
pid_t StartCliAs(uid_t user, const std::vector<std::string>& args, const std::string& outFile,
                 const std::string& errFile);
// The same with its stdin on a pipe whose writing end goes into input,
// for a dialog: the caller answers each prompt when it sees it.
pid_t StartCliWithInput(const std::vector<std::string>& args, int& input, const std::string& outFile,
                        const std::string& errFile);
// Waits for it; the exit code, or -1 (signal, or killed after patience).
int WaitCli(pid_t pid, int patienceMs = e2e::kPatienceMs);
// SIGKILL, reaped, and the serial lock it held on port removed: a killed
// tool leaves its lock file in the machine's lock folder, and once the
// system hands its process id to another live ph-sensor-cli, a later
// test's pseudo-terminal of the same number looks busy.
void KillCli(pid_t pid, const std::string& port);
// Stops it with SIGTERM (the tool releases its lock itself) and reaps it;
// what a test's way out uses. Killed after patience, then as KillCli.
// Both do nothing for a child already reaped.
void StopCli(pid_t pid, const std::string& port);

std::string ReadFile(const std::string& path);
// Polls until the file holds at least n lines or patience runs out, or
// at once when writer (a child not yet reaped) has ended: a tool that
// exited early fails the wait with its own message, not after patience.
bool WaitForLines(const std::string& path, std::size_t n, pid_t writer = 0, int patienceMs = e2e::kPatienceMs);

std::vector<std::string> Lines(const std::string& text);
// RFC 4180 rows: quoted cells with doubled quotes, commas and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// A simulator on a link COM3 in dir; its path.
std::string StartSim(e2e::SimProcess& sim, const TempDir& dir, std::vector<std::string> extra = {},
                     const std::string& link = "COM3");

}  // namespace ph::clitest
