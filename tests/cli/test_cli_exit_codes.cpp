// One table of the exit codes, each row on the resource where the fault
// really happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cli_run.h"

namespace ph::clitest {
namespace {

// Runs the command-line tool as a child process against simulated sensors and checks its exit
// status together with a part of its stderr, since several faults share one code. As the rows
// show, 1 means that no usable answer came, 2 that the command line or a file it names for reading
// was refused, 3 that the port could not be used, and 4 that an output file could not be written.
// StartSim yields the port to pass on, or an empty string on failure, so it is checked before any
// run. Tests that need root or a mount skip themselves where that is not to be had.
TEST(CliExitCodes, Table) {
    TempDir dir;
    e2e::SimProcess good;
    const std::string port = StartSim(good, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << good.error();
    e2e::SimProcess silent;
    // An interval of 1 makes the fault hit every request, so the rows on this port do not depend
    // on which request comes first. The busy simulator below works the same way.
    const std::string mute = StartSim(silent, dir, {"--fixed", "--drop-every", "1"}, "COM4");
    ASSERT_FALSE(mute.empty()) << silent.error();
    e2e::SimProcess busy;
    const std::string refusing = StartSim(busy, dir, {"--fixed", "--busy-every", "1"}, "COM5");
    ASSERT_FALSE(refusing.empty()) << busy.error();
    // Keeps the unanswered rows short. Written with "=" it is a single argument, while the other
    // rows pass option and value separately, so both spellings are exercised.
    const std::string fast = "--timeout=100";
    // Files named by the operator that are no files to read or write.
    const std::string fifo = dir / "fifo";
    // Nothing here ever opens the other end. A plain blocking open of such a FIFO would wait for a
    // peer, so its rows also show that the tool returns instead of hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir / "big.conf";
    // 65537 bytes, one more than 64 KiB. It is one long comment line, which leaves the size as the
    // only thing to refuse.
    std::ofstream(big) << std::string(64 * 1024 + 1, '#');
    const std::string badValue = dir / "bad-value.conf";
    std::ofstream(badValue) << "# line 1\nport=" << port << "\ninterval=10\n";
    const std::string nul = dir / "nul.conf";
    std::ofstream(nul) << "port=" << port << "\ninterval=100\noutput=" << (dir / "log") << std::string(1, '\0')
                       << "x\n";
    // A complete, valid command, so the one option a row adds is its only fault. The count of 1
    // ends the run even if that option were wrongly accepted.
    const std::vector<std::string> pollOnce{"poll", "--interval", "50", "--count", "1", "--port", port};
    // Takes the list by value, so each row extends its own copy and pollOnce stays as it is for
    // the next.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };

    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* says;  // part of the message on stderr
    };
    // Rows expecting 2 mostly name a working port, so the argument alone is at fault. The same
    // FIFO gives 2 where it is to be read (configuration, password, CA) and 4 where it is to be
    // written (output, record).
    const Row rows[] = {
        {"read answered", {"read", "--port", port}, 0, ""},
        {"poll by count, answered", {"poll", "--interval", "50", "--count", "2", "--port", port}, 0, "answered 2"},
        {"read unanswered", {"read", "--port", mute, fast, "--retries", "1"}, 1, "timeout"},
        {"exception reply", {"get", "offset", "--port", refusing}, 1, "server device busy"},
        {"poll, nothing answered", {"poll", "--interval", "50", "--count", "2", "--port", mute, fast}, 1, "answered 0"},
        {"scan, nobody there", {"scan", "--from", "2", "--to", "4", "--port", port}, 1, "0 address"},
        {"unknown option", {"read", "--colour", "red", "--port", port}, 2, "--colour"},
        {"unknown command", {"frobnicate", "--port", port}, 2, "frobnicate"},
        {"baud not offered", {"read", "--baud", "115200", "--port", port}, 2, "--baud"},
        {"address out of range", {"read", "--address", "250", "--port", port}, 2, "--address"},
        {"address list for get", {"get", "offset", "--address", "1,2", "--port", port}, 2, "--address"},
        {"interval too short", {"poll", "--interval", "49", "--port", port}, 2, "--interval"},
        {"poll without interval", {"poll", "--port", port}, 2, "--interval"},
        {"no port", {"read"}, 2, "--port"},
        {"new address 36", {"set-address", "36", "--port", port}, 2, "1..35"},
        {"buffer of pH 7", {"calibrate", "slope", "--alkaline-ph", "7", "--acidic-ph", "4.01", "--yes", "--port", port},
         2, "pH 7"},
        {"missing port", {"read", "--port", dir / "COM9"}, 3, "missing"},
        {"pty refuses --rs485", {"read", "--rs485", "--port", port}, 3, "RS-485"},
        {"output not writable", {"poll", "--interval", "50", "--count", "1", "--port", port, "--output",
                                 dir / "no/such/folder/log.csv"}, 4, "cannot open"},
        {"record not writable", {"calibrate", "offset", "--offset", "0", "--yes", "--port", port, "--record",
                                 dir / "no/such/folder/cal.json"}, 4, "--record"},
        {"config /dev/zero", with(pollOnce, {"--config", "/dev/zero"}), 2, "'/dev/zero': a character device"},
        {"config /dev/urandom", with(pollOnce, {"--config", "/dev/urandom"}), 2, "'/dev/urandom': a character device"},
        {"config FIFO", with(pollOnce, {"--config", fifo}), 2, "a FIFO, not a regular file"},
        {"config directory", with(pollOnce, {"--config", dir.path()}), 2, "a directory, not a regular file"},
        {"config over 64 KiB", with(pollOnce, {"--config", big}), 2, "larger than 64 KiB"},
        {"config bad value", {"poll", "--config", badValue}, 2, "bad-value.conf:3: --interval"},
        {"config NUL in a value", {"poll", "--config", nul}, 2, "nul.conf:3: a NUL byte"},
        {"password file FIFO", with(pollOnce, {"--mqtt", "127.0.0.1", "--username", "u", "--password-file", fifo}), 2,
         "--password-file: cannot read"},
        {"TLS CA FIFO", with(pollOnce, {"--mqtt", "127.0.0.1", "--tls-ca", fifo}), 2, "--tls-ca: cannot read"},
        {"output FIFO, no reader", with(pollOnce, {"--output", fifo}), 4, "no reader"},
        {"record FIFO, no reader", {"calibrate", "offset", "--offset", "0", "--yes", "--port", port, "--record", fifo},
         4, "no reader"},
    };
    for (const Row& r : rows) {
        const CliRun run = RunCli(r.args);
        // EXPECT rather than ASSERT: a failing row is reported by its name and the rest of the
        // table still runs.
        EXPECT_EQ(run.status, r.code) << r.what << "\n" << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << r.what << "\n" << run.err;
    }
}

// A second program on a port in use is told so, and a poll does not wait
// for a port it may not take.
TEST(CliExitCodes, BusyPort) {
    TempDir dir;
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    // With no count or duration this poll holds the port until the SIGTERM below.
    const pid_t poll = StartCli({"poll", "--interval", "100", "--port", port, "--output", dir / "log.csv",
                                 "--format", "csv"},
                                dir / "out", dir / "err");
    // Lines in the log show that the first poll is at work. Without this wait, one of the later
    // commands could reach the port first.
    ASSERT_TRUE(WaitForLines(dir / "log.csv", 2, poll)) << ReadFile(dir / "err");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read"}, std::vector<std::string>{"poll", "--interval", "100"}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--port", port});
        const CliRun second = RunCli(args);
        EXPECT_EQ(second.status, 3) << command[0] << second.err;
        EXPECT_NE(second.err.find("busy"), std::string::npos) << second.err;
    }
    ::kill(poll, SIGTERM);
    // A stop by SIGTERM is a normal end, and the two refused commands must not have disturbed the
    // running poll.
    EXPECT_EQ(WaitCli(poll), 0);
}

// A port the account may not open is told apart from a busy one.
TEST(CliExitCodes, PortNotPermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another account";
    TempDir dir;
    e2e::SimProcess sim;
    ASSERT_FALSE(StartSim(sim, dir, {"--fixed"}).empty()) << sim.error();
    // The pseudo-terminal belongs to root, mode 0620: nobody may not open it.
    const CliRun r = RunCliAs(65534, {"read", "--port", sim.slavePath()});
    // 126 lies outside the tool's own codes, so a failed change of account is not mistaken for a
    // result.
    if (r.status == 126) GTEST_SKIP() << "cannot switch to nobody";
    EXPECT_EQ(r.status, 3) << r.err;
    // The busy port also exits with 3, so only the text tells the two apart.
    EXPECT_NE(r.err.find("not permitted"), std::string::npos) << r.err;
}

// A disk that fills up during a poll: exit code 4, and the file ends in
// the last whole line. A real tmpfs, mounted in a private mount namespace.
TEST(CliExitCodes, FullDisk) {
    if (::geteuid() != 0 || e2e::FindProgram("unshare").empty()) GTEST_SKIP() << "needs root and unshare";
    TempDir dir;
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    const std::string disk = dir / "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    // Private propagation keeps the mount out of the host's tree. The tmpfs goes away with the
    // namespace, so the log is copied out first, and $? is saved before cp overwrites it. If
    // either mount command fails, the script ends with 99, which the tool does not use here. The
    // poll has no count: the full disk is what should end it.
    const std::string script = "mount --make-rprivate / && mount -t tmpfs -o size=8k tmpfs " + disk + " || exit 99; " +
                               CliBinary() + " poll --interval 50 --port " + port + " --format json --output " +
                               disk + "/log.json; rc=$?; cp " + disk + "/log.json " + dir / "copy.json" +
                               "; exit $rc";
    const e2e::RunResult r = e2e::RunProgram({e2e::FindProgram("unshare"), "-m", "sh", "-c", script});
    if (r.status == 99) GTEST_SKIP() << "no tmpfs here: " << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.output.find("No space left"), std::string::npos) << r.output;
    const std::string text = ReadFile(dir / "copy.json");
    // Shows that records were written before the disk filled, and guards back() below, which is
    // undefined on an empty string.
    ASSERT_GT(text.size(), 1000u);
    // If records were 150 bytes long, 54 of them would fill 8100 of the 8192 bytes; the part of
    // the 55th that still fits must not remain in the file.
    EXPECT_EQ(text.back(), '\n');
    const auto lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start, so this is a prefix test. Together
        // with the closing brace it catches a record cut short anywhere in the file, not just at
        // its end.
        EXPECT_EQ(lines[i].rfind("{\"time\": ", 0), 0u) << i;
        EXPECT_EQ(lines[i].back(), '}') << i;
    }
}

}  // namespace
}  // namespace ph::clitest
