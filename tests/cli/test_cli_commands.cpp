// The one-shot commands end to end against the simulator on a pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QJsonArray>
#include <algorithm>
#include <map>
#include <regex>

#include "json_lines.h"

namespace ph::clitest {
namespace {

// Matches a time such as 2026-05-04T10:11:12.345+08:00. The milliseconds and a numeric offset are
// required, so a time ending in Z fails. It is used with regex_match, which must cover the whole
// string.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// Keeps one simulator per test. Tests that need none do not call start(), and commands that take
// no port go through RunCli directly.
class Cli : public ::testing::Test {
protected:
    // Options passed in replace the default --fixed, so callers that want steady readings repeat
    // it. The check is an EXPECT because a function that returns a value cannot use ASSERT.
    std::string start(std::vector<std::string> extra = {"--fixed"}) {
        port_ = StartSim(sim_, dir_, extra);
        EXPECT_FALSE(port_.empty()) << sim_.error();
        return port_;
    }
    // Appends the port last, so it suits the commands that talk to a sensor; "map" and "ports" do
    // not take --port.
    CliRun run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.end(), {"--port", port_});
        return RunCli(args, input);
    }
    // Declared before sim_, so the folder is removed after the simulator has ended.
    TempDir dir_;
    e2e::SimProcess sim_;
    std::string port_;
};

TEST_F(Cli, ReadInEveryFormat) {
    start();
    const CliRun json = run({"read", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // 7.00 must stay 7.00 on the wire, which a json library would not keep.
    EXPECT_NE(json.out.find("\"ph\": 7.00,"), std::string::npos) << json.out;
    // Parsed as well as searched: the search above sees the digits, the parser shows that the line
    // is valid JSON with the right fields.
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    const QJsonObject& r = objects[0];
    EXPECT_TRUE(std::regex_match(Str(r, "time"), kIsoTime)) << Str(r, "time");
    EXPECT_EQ(r.value("address").toInt(), 1);
    EXPECT_EQ(Str(r, "run").size(), 16u);
    // A one-shot read is the first and only reading of its run.
    EXPECT_EQ(r.value("seq").toInt(), 1);
    EXPECT_DOUBLE_EQ(r.value("ph").toDouble(), 7.0);
    EXPECT_EQ(r.value("raw_voltage").toInt(), -100);
    EXPECT_EQ(r.value("analysis_voltage").toInt(), 10);
    // Without a fault the key is left out of the JSON, while CSV keeps its column and leaves it
    // empty.
    EXPECT_FALSE(r.contains("error"));

    const CliRun csv = run({"read", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = ParseCsv(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    // The whole header is compared, so a column added, renamed or moved fails here, as it would
    // break a reader that goes by position.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "address", "run", "seq", "ph", "raw_voltage",
                                                 "analysis_voltage", "error"}));
    ASSERT_EQ(rows[1].size(), 8u);
    EXPECT_TRUE(std::regex_match(rows[1][0], kIsoTime));
    EXPECT_EQ(rows[1][1], "1");
    EXPECT_EQ(rows[1][3], "1");
    EXPECT_EQ(rows[1][4], "7.00");
    EXPECT_EQ(rows[1][5], "-100");
    EXPECT_EQ(rows[1][6], "10");
    EXPECT_EQ(rows[1][7], "");

    const CliRun text = run({"read"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_GE(lines.size(), 7u);
    // The names are padded to 17 characters, one more than "analysis_voltage", so the values line
    // up.
    EXPECT_EQ(lines[4], "ph               7.00");
    EXPECT_EQ(lines[5], "raw_voltage      -100");
    EXPECT_EQ(lines[6], "analysis_voltage 10");
}

// Whatever the operator's locale, '.' separates the decimals.
TEST_F(Cli, DecimalPointWhateverTheLocale) {
    start();
    // A German locale writes 7,00, and in CSV that bare comma would also split the value into two
    // fields. RunCli is called directly because run() has no place for environment variables.
    const CliRun r = RunCli({"read", "--format", "csv", "--port", port_}, {}, e2e::kPatienceMs,
                            {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseCsv(r.out).at(1).at(4), "7.00");
}

TEST_F(Cli, VerboseShowsTheFramesInTheWindowsHex) {
    start();
    const CliRun r = run({"read", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Address 01, function 03, start 0000, three registers, then the two check bytes. The space
    // before the line end belongs to the expected format.
    EXPECT_NE(r.err.find("TX: 01 03 00 00 00 03 05 CB \n"), std::string::npos) << r.err;
    // Six data bytes follow the count: 02 BC is 700, shown as 7.00; FF 9C is -100 as a signed
    // word; 00 0A is 10. These are the three values that the read test expects.
    EXPECT_NE(r.err.find("RX: 01 03 06 02 BC FF 9C 00 0A"), std::string::npos) << r.err;
}

TEST_F(Cli, ConfigFileWithTheCommandLineWinning) {
    start();
    const std::string conf = dir_ / "cli.conf";
    // The file starts with a comment line, so this also shows that such lines are skipped. The
    // shell's printf turns the doubled backslashes into line ends.
    ASSERT_EQ(::system(("printf '# a comment\\nport=" + port_ + "\\nformat=json\\naddress=1\\n' > " + conf).c_str()), 0);
    const CliRun json = RunCli({"read", "--config", conf});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(JsonLines(json.out).at(0).value("ph").toDouble(), 7.0);
    // The file says json and the command line csv, and csv must win. Here --config also stands
    // before the command's name.
    const CliRun csv = RunCli({"--config", conf, "read", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(ParseCsv(csv.out).at(0).at(0), "time");
    // Added to a file that has just worked, so the unknown key alone can be the reason for the
    // refusal.
    ASSERT_EQ(::system(("echo 'colour=blue' >> " + conf).c_str()), 0);
    const CliRun bad = RunCli({"read", "--config", conf});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("colour"), std::string::npos) << bad.err;
}

TEST_F(Cli, GetAndSetThroughTheWindowsConversion) {
    start();
    const CliRun get = run({"get", "coefficient", "--format", "json"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(Str(JsonLines(get.out).at(0), "name"), "coefficient");
    EXPECT_EQ(JsonLines(get.out).at(0).value("value").toInt(), 7632);

    // "sent" is the unsigned 16-bit word that goes out; "readBack" is the same word as "get" shows
    // it, with a sign.
    struct Case {
        const char* name;
        const char* typed;
        int sent;
        int readBack;
    };
    // 7.632 rounds to 8, but 2.5 goes to 2, the even neighbour. Negative numbers wrap at 65536:
    // -5479 is sent as 65536 - 5479 = 60057, and -65535 as 1.
    const Case cases[] = {
        {"coefficient", "7.632", 8, 8},
        {"ph0-voltage", "-5479", 60057, -5479},
        {"offset", "2.5", 2, 2},
        {"offset", "-65535", 1, 1},
    };
    for (const auto& c : cases) {
        const CliRun set = run({"set", c.name, c.typed, "--format", "json"});
        ASSERT_EQ(set.status, 0) << c.typed << set.err;
        const QJsonObject o = JsonLines(set.out).at(0);
        EXPECT_EQ(Str(o, "name"), c.name);
        EXPECT_EQ(Str(o, "typed"), c.typed);
        EXPECT_EQ(o.value("sent").toInt(), c.sent) << c.typed;
        // "set" prints the word read back without a sign, so it is compared with what was sent:
        // 60057 and not -5479.
        EXPECT_EQ(o.value("read").toInt(), c.sent) << c.typed;
        // A second run reads the value again, which shows that the sensor kept it and that "get"
        // turns 60057 back into -5479.
        const CliRun back = run({"get", c.name, "--format", "csv"});
        const auto rows = ParseCsv(back.out);
        ASSERT_EQ(rows.size(), 2u) << back.err;
        EXPECT_EQ(rows[1], (std::vector<std::string>{c.name, std::to_string(c.readBack)}));
    }
    const CliRun voltage = run({"get", "voltage", "--format", "json"});
    EXPECT_EQ(JsonLines(voltage.out).at(0).value("value").toInt(), 10);
    // The voltage can be read but not set. 65536 is refused though -65535 is accepted, as it is
    // the first positive value that does not fit 16 bits.
    EXPECT_EQ(run({"set", "voltage", "1"}).status, 2);
    EXPECT_EQ(run({"set", "offset", "65536"}).status, 2);
    EXPECT_EQ(run({"get", "colour"}).status, 2);
}

// The simulator drops the write, so the read-back is still 7632. The row is printed all the same,
// with both numbers in it, and the difference shows in exit status 1.
TEST_F(Cli, SetWhoseReadBackDiffers) {
    start({"--fixed", "--ignore-writes"});
    const CliRun set = run({"set", "coefficient", "9", "--format", "csv"});
    EXPECT_EQ(set.status, 1) << set.err;
    const auto rows = ParseCsv(set.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "typed", "sent", "read"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"coefficient", "9", "9", "7632"}));
}

TEST_F(Cli, AddressQueryAndChange) {
    start({"--fixed", "--address", "7"});
    // No --address is given: the query itself has to find the 7.
    const CliRun q = run({"address", "--format", "json"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(JsonLines(q.out).at(0).value("address").toInt(), 7);

    // The target is looked for on the line first. Here the sensor answers at 7 itself, so even its
    // own address counts as taken.
    const CliRun inUse = run({"set-address", "7", "--address", "7"});
    EXPECT_EQ(inUse.status, 1);
    EXPECT_NE(inUse.err.find("address in use"), std::string::npos) << inUse.err;

    const CliRun change = run({"set-address", "12", "--address", "7", "--format", "json"});
    ASSERT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(JsonLines(change.out).at(0).value("address").toInt(), 12);
    // Read at the new address in a separate run, so the move is seen on the sensor and not just in
    // the reply to the change.
    const CliRun moved = run({"read", "--address", "12", "--format", "json"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(JsonLines(moved.out).at(0).value("address").toInt(), 12);
    // The old address must be silent. No retries and a 100 ms timeout keep the wait for that
    // silence short.
    EXPECT_EQ(run({"read", "--address", "7", "--retries", "0", "--timeout", "100"}).status, 1);
}

// A sensor already at NEW whose replies are spoiled or refusals: any byte
// from NEW means it is taken, and no change goes out.
TEST_F(Cli, SetAddressNeverSharesAnAddress) {
    struct Case {
        const char* name;
        std::vector<std::string> fault;
        const char* said;
    };
    // In the first case every answer has a wrong check value, in the second every answer is a
    // refusal. Neither gives a usable reading, yet both prove that something is there.
    const Case cases[] = {
        {"bad check", {"--corrupt-crc-every", "1"}, "bad check"},
        {"exception", {"--busy-every", "1"}, "answers already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir_ / (std::string(c.name) + ".log");
        e2e::SimProcess sim;
        // Two sensors on one line: 7 is the one to be changed and 12 already holds the wanted
        // address.
        std::vector<std::string> args{"--fixed", "--address", "7,12", "--log", log};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        const std::string port = StartSim(sim, dir_, args);
        ASSERT_FALSE(port.empty()) << sim.error();
        const CliRun r = RunCli({"set-address", "12", "--address", "7", "--port", port});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("address in use"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        const std::string requests = ReadFile(log);
        // An empty log would let the loop below pass without a check.
        EXPECT_FALSE(requests.empty());
        // 0C is 12 and 03 a read, so the log may hold only questions to the new address. A line
        // starting with 07 would mean that the sensor to be changed had already been spoken to.
        for (const std::string& line : Lines(requests)) EXPECT_EQ(line.rfind("0C 03", 0), 0u) << line;
    }
}

// When several sensors answer at once their bytes collide, and what arrives looks like a spoiled
// answer. The message therefore names that possibility, and no address is reported.
TEST_F(Cli, AddressQueryWithASpoiledAnswer) {
    start({"--fixed", "--corrupt-crc-every", "1"});
    const CliRun q = run({"address"});
    EXPECT_EQ(q.status, 1);
    EXPECT_NE(q.err.find("none or more than one sensor"), std::string::npos) << q.err;
}

TEST_F(Cli, ScanFindsTheSensor) {
    start({"--fixed", "--address", "4"});
    // The range has empty addresses on both sides of 4, so the scan must go on after silence and
    // also after a hit.
    const CliRun s = run({"scan", "--from", "2", "--to", "6", "--format", "json"});
    ASSERT_EQ(s.status, 0) << s.err;
    const auto found = JsonLines(s.out);
    // One object and nothing else on stdout, as the scan's own messages go to stderr.
    ASSERT_EQ(found.size(), 1u) << s.out;
    EXPECT_EQ(found[0].value("address").toInt(), 4);
    EXPECT_EQ(found[0].value("raw_voltage").toInt(), -100);
    EXPECT_NE(s.err.find("scan"), std::string::npos);
    // Sensor 4 lies outside this range; a scan that finds nothing exits with 1 and not with 0.
    EXPECT_EQ(run({"scan", "--from", "1", "--to", "3"}).status, 1);
}

TEST_F(Cli, MapMakesALinkThatPortsListsAndReadUses) {
    start();
    const std::string folder = dir_ / "links";
    // A folder named on the command line must exist; only the default one
    // is made.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"map", "COM2", port_, "--folder", folder},
                                                 std::vector<std::string>{"ports", "--folder", folder}}) {
        const CliRun missing = RunCli(args);
        EXPECT_EQ(missing.status, 2) << args[0];
        EXPECT_NE(missing.err.find("not an existing folder"), std::string::npos) << missing.err;
        // The refusal must also leave no trace: access() returning -1 shows that the folder was
        // not created on the way to the error.
        EXPECT_EQ(::access(folder.c_str(), F_OK), -1) << args[0] << " made the folder";
    }
    // The same two commands are used again from here, now with the folder in place.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    const CliRun map = RunCli({"map", "COM2", port_, "--folder", folder, "--format", "json"});
    ASSERT_EQ(map.status, 0) << map.err;
    // Silence matters here because the next case expects a warning on the same stream.
    EXPECT_EQ(map.err, "");
    // Opens the sensor through the link, so the link must lead to the simulator's port and not
    // just exist.
    const CliRun read = RunCli({"read", "--port", folder + "/COM2", "--format", "json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(JsonLines(read.out).at(0).value("ph").toDouble(), 7.0);

    // An adapter not plugged in yet: a warning, and the old target named.
    const std::string unplugged = "/dev/serial/by-id/usb-none-if00-port0";
    const CliRun later = RunCli({"map", "COM2", unplugged, "--folder", folder});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.err.find(unplugged + " does not exist yet"), std::string::npos) << later.err;
    // The link made above is overwritten, and the message gives its old target so that the user
    // can put it back.
    EXPECT_NE(later.err.find("replaced " + folder + "/COM2 -> " + port_), std::string::npos) << later.err;
    // A URL is not a path to look at.
    const CliRun url = RunCli({"map", "COM16", "tcp://192.0.2.1:502", "--folder", folder});
    EXPECT_EQ(url.status, 0) << url.err;
    EXPECT_EQ(url.err, "");

    // One name of the wrong kind, then the numbers just below and just above the range, and one
    // far outside it.
    for (const char* name : {"LPT1", "COM0", "COM17", "COM99"}) {
        const CliRun refused = RunCli({"map", name, port_, "--folder", folder});
        EXPECT_EQ(refused.status, 2) << name;
        EXPECT_NE(refused.err.find("COM1..COM16"), std::string::npos) << refused.err;
    }

    const CliRun ports = RunCli({"ports", "--folder", folder, "--format", "json"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    std::map<std::string, QJsonObject> links;
    // Two kinds of objects come out: the serial devices of the machine, and the COM names. Which
    // devices exist depends on the machine, so for them only the presence of the fields is
    // checked.
    for (const QJsonObject& o : JsonLines(ports.out)) {
        ASSERT_FALSE(o.isEmpty());
        if (o.contains("device")) {
            EXPECT_TRUE(o.contains("description"));
            EXPECT_TRUE(o.contains("serial"));
            EXPECT_TRUE(o.contains("by_id"));
            continue;
        }
        const std::string name = Str(o, "name");
        links[name] = o;
        EXPECT_EQ(o.value("fallback").isBool(), true);
        if (o.value("fallback").toBool()) {
            // An unmapped name falls back to the serial port numbered one lower: COM5 is
            // /dev/ttyS4.
            EXPECT_EQ(Str(o, "target"), "/dev/ttyS" + std::to_string(std::stoi(name.substr(3)) - 1));
        }
    }
    // Every COM name is listed, mapped or not. This has to come before the lookups below, because
    // links[...] would add an empty entry for a name that is missing.
    ASSERT_EQ(links.size(), 16u);
    // COM2 was mapped twice, and the later target must be the one listed, even though that device
    // does not exist.
    EXPECT_EQ(Str(links["COM2"], "target"), unplugged);
    EXPECT_EQ(Str(links["COM16"], "target"), "tcp://192.0.2.1:502");
    EXPECT_FALSE(links["COM16"].value("fallback").toBool());
}

TEST_F(Cli, MapUnderSudoNeedsAFolder) {
    // The case needs root together with SUDO_USER. An ordinary user can set the variable but not
    // the user id, so the test is skipped there.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const CliRun r = RunCli({"map", "COM2", "/dev/null"}, {}, e2e::kPatienceMs, {{"SUDO_USER", "someone"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--folder"), std::string::npos) << r.err;
}

TEST_F(Cli, HelpListsTheCommandsAndEachCommandItsOwnOptions) {
    const CliRun all = RunCli({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* word : {"read", "poll", "get", "set", "address", "set-address", "scan", "ports", "map",
                             "calibrate", "--help", "--version"}) {
        EXPECT_NE(all.out.find(word), std::string::npos) << word << "\n" << all.out;
    }
    // The general help lists commands; an option such as --port belongs to the help of the
    // commands that take it.
    EXPECT_EQ(all.out.find("--port"), std::string::npos) << "a command's option in the command list:\n" << all.out;

    // "takes" must appear in the command's help and "lacks" must not. The first entry of "lacks"
    // is also tried on the command line, so that list must not be empty.
    struct Case {
        std::vector<std::string> command;
        const char* synopsis;
        std::vector<const char*> takes;
        std::vector<const char*> lacks;
    };
    const Case cases[] = {
        {{"read"}, "usage: ph-sensor-cli read", {"--port", "--address", "--format"}, {"--interval", "--mqtt", "--folder"}},
        {{"poll"}, "usage: ph-sensor-cli poll --interval MS", {"--interval", "--output", "--mqtt", "--ha-prefix"},
         {"--from", "--yes", "--folder"}},
        {{"scan"}, "usage: ph-sensor-cli scan", {"--from", "--to", "--scan-timeout"}, {"--address", "--retries"}},
        {{"ports"}, "usage: ph-sensor-cli ports", {"--folder", "--format"}, {"--port", "--baud"}},
        {{"map"}, "usage: ph-sensor-cli map COMn DEVICE", {"--folder"}, {"--port", "--interval"}},
        {{"calibrate", "slope"}, "usage: ph-sensor-cli calibrate", {"--alkaline-ph", "--record", "--yes"},
         {"--interval", "--mqtt"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.command;
        args.push_back("--help");
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, 0) << c.command[0];
        // rfind with position 0 makes the synopsis the very first text of the help.
        EXPECT_EQ(r.out.rfind(c.synopsis, 0), 0u) << r.out;
        // The added space makes the name match whole, so a longer option that begins the same way,
        // such as --from-address for --from, does not count.
        for (const char* o : c.takes) EXPECT_NE(r.out.find(std::string(o) + " "), std::string::npos) << o << "\n" << r.out;
        for (const char* o : c.lacks) EXPECT_EQ(r.out.find(std::string(o) + " "), std::string::npos) << o << "\n" << r.out;
        // What the help leaves out, the command refuses as a usage error.
        args = c.command;
        // The option is given a value, so the refusal cannot be about a missing one.
        args.insert(args.end(), {c.lacks[0], "1"});
        const CliRun refused = RunCli(args);
        EXPECT_EQ(refused.status, 2) << c.lacks[0];
        // The message names the command's first word, so for "calibrate slope" it says
        // "calibrate".
        EXPECT_NE(refused.err.find(std::string(c.lacks[0]) + ": not an option of " + c.command[0]), std::string::npos)
            << refused.err;
    }
}

TEST_F(Cli, VersionNamesTheProgramAndTheProjectVersion) {
    const CliRun r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, line end included, so nothing may be printed beside the name
    // and the version.
    EXPECT_EQ(r.out, std::string("ph-sensor-cli ") + PH_VERSION + "\n");
}

// A reader that has what it wanted and goes (| head) is no fault of a
// one-shot command: exit 0 and nothing on stderr. A poll streams, so a
// closed output ends it as an output fault, in one line.
TEST_F(Cli, AClosedPipeEndsOneShotCommandsQuietlyAndPollWithExit4) {
    start();
    const std::string folder = dir_ / "links";
    // "ports" and "map" refuse a folder that does not exist, which would hide the result looked
    // for here.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::size_t linesRead;
        int status;
    };
    // The one-shot commands lose their reader before a line is read. The poll gets two lines
    // through first, so its output closes in the middle of the stream, and it must exit with 4.
    const Case cases[] = {
        {{"ports"}, 0, 0},
        {{"ports", "--folder", folder, "--format", "csv"}, 0, 0},
        {{"--help"}, 0, 0},
        {{"--version"}, 0, 0},
        {{"read", "--port", port_}, 0, 0},
        {{"get", "offset", "--port", port_}, 0, 0},
        {{"scan", "--from", "1", "--to", "2", "--port", port_}, 0, 0},
        {{"map", "COM4", port_, "--folder", folder}, 0, 0},
        {{"poll", "--interval", "50", "--port", port_, "--format", "json"}, 2, 4},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCliIntoClosingPipe(c.args, c.linesRead);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos) << c.args[0] << "\n" << r.err;
        // "scan" is left out because it writes its own messages to stderr even when all goes well.
        if (c.status == 0 && c.args[0] != "scan") {
            EXPECT_EQ(r.err, "") << c.args[0];
        }
        if (c.args[0] == "poll") {
            const auto said = Lines(r.err);
            // Counted rather than searched for: a poll that kept running would repeat the message
            // for every reading it could not write.
            EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                    [](const std::string& l) { return l.find("output closed") != std::string::npos; }),
                      1)
                << r.err;
        }
    }
}

}  // namespace
}  // namespace ph::clitest
