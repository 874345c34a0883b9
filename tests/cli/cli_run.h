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

// Starts it in the background with stdout and stderr into files.
pid_t StartCli(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
// The same as another user (root only).
pid_t StartCliAs(uid_t user, const std::vector<std::string>& args, const std::string& outFile,
                 const std::string& errFile);
// Waits for it; the exit code, or -1 (signal, or killed after patience).
int WaitCli(pid_t pid, int patienceMs = e2e::kPatienceMs);

std::string ReadFile(const std::string& path);
// Polls until the file holds at least n lines or patience runs out.
bool WaitForLines(const std::string& path, std::size_t n, int patienceMs = e2e::kPatienceMs);

std::vector<std::string> Lines(const std::string& text);
// RFC 4180 rows: quoted cells with doubled quotes, commas and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// A simulator on a link COM3 in dir; its path.
std::string StartSim(e2e::SimProcess& sim, const TempDir& dir, std::vector<std::string> extra = {},
                     const std::string& link = "COM3");

}  // namespace ph::clitest
