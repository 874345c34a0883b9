#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outputs/output_format.h"

// The command line and the --config file, read into one value. Nothing
// here prints or exits: main decides what a parse error means.
namespace ph::cli {

struct CliOptions {
    std::string command;              // read, poll, get, ... ; "calibrate offset" is "calibrate"
    std::vector<std::string> args;    // the command's own words (NAME VALUE, NEW, COMn DEVICE, ...)
    bool help = false;
    bool version = false;

    std::string port;
    int baud = 9600;
    // Given on the command line or in the --config file: a network port
    // has neither (they are the device server's settings).
    bool baudGiven = false;
    bool rs485Given = false;
    std::vector<int> addresses{1};
    bool addressList = false;         // more than one address was given
    int timeoutMs = 500;
    int retries = 2;
    // poll on a network line: data queries in a row without an answer
    // before the connection is made again (0: never).
    int reconnectAfter = 3;
    int gapMs = 0;
    bool rs485 = false;
    OutputFormat format = OutputFormat::Text;
    std::string config;
    bool verbose = false;

    // poll
    std::optional<int> intervalMs;
    std::optional<long> count;
    std::optional<double> durationS;
    std::string output;

    // scan
    int scanFrom = 1;
    int scanTo = 249;
    int scanTimeoutMs = 100;

    // calibrate
    int stableCount = 5;
    int stableSpread = 3;
    int tolerance = 5;
    std::optional<std::string> offsetValue;
    std::string alkalinePh;
    std::string acidicPh;
    std::string record;
    bool yes = false;
    std::string bufferSet;            // nist, us, or empty: --alkaline-ph / --acidic-ph
    std::optional<double> temperature;  // the buffers', in degrees Celsius
    std::optional<double> mvPerCount;   // the sensor's voltage scale
    std::optional<double> checkPh;
    std::string checkPhText;
    std::string operatorName;
    std::string electrode;
    std::vector<std::string> bufferLots;
    bool force = false;
    std::string at;                   // calibrate restore: the time
    std::optional<int> fromAddress;   // calibrate restore: another address's record
    std::string report;               // calibrations: the HTML report

    // map
    std::string folder;

    // poll --mqtt: the broker output
    std::string mqtt;                 // HOST[:PORT] as given; empty: no broker
    std::string mqttHost;
    int mqttPort = 0;                 // 0: 1883, or 8883 with --tls-ca
    std::string topicPrefix;          // empty: ph-sensor/<hostname>/<port basename>
    int qos = 1;
    std::string clientId;             // empty: ph-sensor-<hostname>-<port basename>
    std::string username;
    std::string passwordFile;
    std::string tlsCa;
    std::string tlsCert;
    std::string tlsKey;
    long queue = 10000;
    int failAfter = 3;
    bool haDiscovery = false;
    std::string haPrefix = "homeassistant";

    // poll --http: the page, /api/status, /api/records and /metrics
    std::string http;                 // as given; empty: no listener
    std::string httpHost;             // 127.0.0.1 when left out
    int httpPort = 0;
    int httpHistoryS = 3600;
    int httpClients = 64;  // live streams of --http at once

    // poll: the pH band, whose state every record and output carries
    std::optional<double> alarmLow;
    std::optional<double> alarmHigh;
    double alarmHysteresis = 0.05;
    double alarmDelayS = 0;

    // poll: each sensor's last calibration and when the next is due
    std::string calibrationRecord;            // empty: the default file when due dates are asked for
    std::optional<double> calibrationDueDays;
    bool calibrationWatched() const { return !calibrationRecord.empty() || calibrationDueDays.has_value(); }

    // poll and serve: the gateway's listeners for network clients
    std::string serveTcp;             // as given; empty: none
    std::string serveTcpHost;         // 127.0.0.1 when left out
    int serveTcpPort = 0;
    std::string serveRtu;
    std::string serveRtuHost;
    int serveRtuPort = 0;
    bool serveWrites = false;
    int serveClients = 8;             // per listener
    std::optional<int> serveTimeoutMs;  // none: ServeTimeoutDefault(baud)
    int serveHoldS = 5;
    int serveIdleS = 60;
    int serveUnsent = 4096;           // bytes of replies a client has not read
    int serveInput = 1024;            // bytes read ahead of a client's request
};

struct ParseResult {
    CliOptions options;
    std::vector<std::string> errors;  // one line each, naming the option
    // Said once at start when there are no errors: what is allowed but
    // most likely not what was meant.
    std::vector<std::string> warnings;
};

// A command as the parser and --help see it: its words and the long
// options it takes. The command table hands these over as data, so the
// parser knows no command of its own.
struct CommandSpec {
    const char* name;
    const char* synopsis;  // "get NAME", for the usage line and its error
    const char* help;      // one line in the command list
    int minArgs;
    int maxArgs;
    // The long options it takes, without "--". --help, --version and
    // --config go with every command.
    std::vector<const char*> options;
};
using CommandSpecs = std::vector<CommandSpec>;

// argv[1..], checked against the commands; reads the --config file when
// one is named. The command line wins over the file.
ParseResult ParseCommandLine(int argc, const char* const* argv, const CommandSpecs& commands);

// The command list for --help, and a command's options for COMMAND --help.
std::string UsageText(const std::string& command, const CommandSpecs& commands);

}  // namespace ph::cli
