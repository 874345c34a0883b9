/*
 * Builds the table of commands from shared lists of option names and answers lookups in it. The
 * lists are joined into the rows when CommandTable is first called, and FindCommand and
 * CommandSpecsOf both work from that one table. A name found in the specs is therefore also found
 * by FindCommand, which main relies on when it dereferences the result.
 */
#include "cli/command_table.h"

#include "cli/commands.h"

namespace ph::cli {

namespace {

using Names = std::vector<const char*>;

// Appends the lists in the order given and keeps duplicates, so a name belongs in only one of the
// lists that a row joins.
Names Join(std::initializer_list<Names> parts) {
    Names all;
    for (const Names& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A request on the line: where, how fast, and what shows on stderr.
const Names kLine = {"port", "baud", "address", "timeout", "retries", "gap", "rs485", "verbose"};
// Apart from kLine because some rows take only one of the two: serve has line options but no
// format, while ports, map and calibrations have format but no line options.
const Names kOutput = {"format"};
// The broker output of a poll; a new output's options join this list.
const Names kPollOutputs = {"mqtt",     "topic-prefix", "qos",   "client-id",  "username",
                            "password-file", "tls-ca",  "tls-cert", "tls-key", "queue",
                            "fail-after", "ha-discovery", "ha-prefix", "http", "http-history", "http-clients",
                            "alarm-low", "alarm-high", "alarm-hysteresis", "alarm-delay",
                            "calibration-record", "calibration-due"};
// The gateway in front of the line: a poll's, or serve's alone.
const Names kGateway = {"serve-tcp",   "serve-rtu",  "serve-writes", "serve-clients", "serve-timeout",
                        "serve-hold", "serve-idle", "serve-unsent", "serve-input"};

}  // namespace

// The two numbers in a row go with the words after the command's name: "get NAME" has 1, 1 and
// "set NAME VALUE" has 2, 2. Rows that cannot take all of kLine spell their options out: address
// leaves out "address", and scan leaves out "address", "timeout" and "retries" but has its own
// "scan-timeout". A row without the final true keeps streams at false, so only poll and serve
// count as running until stopped.
const std::vector<CommandRow>& CommandTable() {
    // Built once, on the first call, and kept until the program ends, so references and row
    // pointers handed out stay valid.
    static const std::vector<CommandRow> table = {
        {{"read", "read", "one data query per address", 0, 0, Join({kLine, kOutput})}, RunRead},
        {{"poll", "poll --interval MS [--count N | --duration S] [--output FILE]",
          "data queries on a fixed grid until stopped, into a file, stdout or a broker", 0, 0,
          Join({kLine, kOutput, {"interval", "count", "duration", "output", "reconnect-after"}, kPollOutputs,
                kGateway})},
         RunPoll, true},
        {{"serve", "serve --serve-tcp [HOST]:PORT | --serve-rtu [HOST]:PORT",
          "the gateway alone: network clients share the line, no poll and no records", 0, 0,
          Join({{"port", "baud", "timeout", "gap", "rs485", "verbose"}, kGateway})},
         RunServe, true},
        {{"get", "get NAME", "read coefficient, ph0-voltage, offset or voltage", 1, 1, Join({kLine, kOutput})},
         RunGet},
        {{"set", "set NAME VALUE", "write coefficient, ph0-voltage or offset and read it back", 2, 2,
          Join({kLine, kOutput})},
         RunSet},
        {{"address", "address", "the address query (one sensor on the line)", 0, 0,
          {"port", "baud", "timeout", "retries", "gap", "rs485", "verbose", "format"}},
         RunAddress},
        {{"set-address", "set-address NEW", "move the sensor at --address to NEW (1..35)", 1, 1,
          Join({kLine, kOutput})},
         RunSetAddress},
        {{"scan", "scan [--from A] [--to B] [--scan-timeout MS]", "which addresses answer", 0, 0,
          {"port", "baud", "gap", "rs485", "verbose", "format", "from", "to", "scan-timeout"}},
         RunScan},
        {{"ports", "ports [--folder DIR]", "serial devices and the COM1..COM16 links", 0, 0, {"format", "folder"}},
         RunPorts},
        {{"map", "map COMn DEVICE|URL [--folder DIR]", "make the COMn link the window uses", 2, 2,
          {"format", "folder"}},
         RunMap},
        {{"calibrate",
          "calibrate offset [--offset V] [--tolerance T] | calibrate slope --alkaline-ph PH --acidic-ph PH | "
          "calibrate slope --buffer-set nist|us [--temperature C] | calibrate restore --record FILE [--at TIME]",
          "the window's two calibration steps, guided, with the electrode's health; restore undoes them", 1, 1,
          Join({kLine, kOutput,
                {"stable-count", "stable-spread", "tolerance", "offset", "alkaline-ph", "acidic-ph", "record", "yes",
                 "buffer-set", "temperature", "mv-per-count", "check-ph", "operator", "electrode", "buffer-lot",
                 "force", "at", "from-address"}})},
         RunCalibrate},
        {{"calibrations", "calibrations --record FILE [--report FILE.html]",
          "the calibration record listed, or written as a printable report", 0, 0, {"format", "record", "report"}},
         RunCalibrations},
    };
    return table;
}

// Compares whole names, case included: "set" finds its own row and not "set-address". The pointer
// leads into the static table, so the caller must not free it.
const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& c : CommandTable()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// A copy made once, in table order, for the parser and the help text. What CommandRow adds, run
// and streams, is reached through CommandTable or FindCommand instead.
const CommandSpecs& CommandSpecsOf() {
    static const CommandSpecs specs(CommandTable().begin(), CommandTable().end());
    return specs;
}

}  // namespace ph::cli
