/*
 * Turns the command line and an optional key=value file into one CliOptions plus lists of errors
 * and warnings, and prints the help from the same data. A single table of rows ties each option's
 * name to its help text and to the function that parses its value, so lookup, configuration keys,
 * spelling suggestions and usage text cannot drift apart. Raw name/value pairs are collected
 * first, then applied with the file's pairs ahead of the typed ones, then judged together by the
 * Validate functions. Parsers and checkers report by returned or appended text, where an empty
 * string means success.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "outputs/mqtt/mqtt_names.h"
#include "outputs/mqtt/mqtt_password.h"
#include "poll/measured_values.h"
#include "process/user_file.h"
#include "link/core/host_port.h"
#include "link/core/line_url.h"
#include "cli/nearest_name.h"
#include "cli/port_text.h"
#include "instrument/buffers.h"
#include "instrument/calibration_record.h"
#include "instrument/alarm.h"

namespace ph::cli {

namespace {

using Apply = std::function<std::string(CliOptions&, const std::string&)>;

// One option as the table knows it. The same row serves a typed --name and a "name=value" line in
// a configuration file.
struct OptionRow {
    // Without the leading dashes; lookups compare it exactly, so abbreviations are not recognised.
    const char* name;
    // Decides whether a bare --name takes the following argument as its value. A value given as
    // --name=value is passed on whatever this says, which is how a flag can be switched off with
    // --rs485=off.
    bool hasValue;
    // Printed after the name and one space. A row with a value therefore starts with its
    // placeholder, and a flag's row starts with two blanks so that its description stays apart
    // from the name.
    const char* help;
    // Parses the value and stores it in the options; returns the complete error message, or an
    // empty string when the value was taken.
    Apply apply;
};

// Reads the whole text as a decimal long, or gives nothing. "12x" stops at the x and is refused,
// "" is refused up front, and a number beyond long is refused through errno. As strtol does, it
// lets leading blanks and a plus sign pass.
std::optional<long> Whole(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an older error left here
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

// "--NAME: expected ..., got '...'"; empty when the value is in range.
std::string WholeIn(const char* name, const std::string& text, long min, long max, long& out) {
    // Text that is no number and a number out of range share one message, since the range tells
    // the user what is wrong in both cases.
    const auto v = Whole(text);
    if (!v || *v < min || *v > max) {
        return std::string("--") + name + ": expected a whole number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", got " + Quoted(text);
    }
    // Written on success alone; after an error the caller's variable still holds what it held
    // before.
    out = *v;
    return {};
}

// Builds the parser for a whole-number field. T is deduced from the member pointer, and the range
// given has to fit T, because the cast does no check of its own. The name is captured as a
// pointer, so it must outlive the table, as string literals do.
template <typename T>
Apply IntInto(const char* name, long min, long max, T CliOptions::*field) {
    return [=](CliOptions& o, const std::string& v) {
        long n = 0;
        std::string e = WholeIn(name, v, min, max, n);
        if (e.empty()) o.*field = static_cast<T>(n);
        return e;
    };
}

// Builds the parser for a yes/no field. The words are matched in lower case exactly, so "True" is
// refused.
Apply Flag(bool CliOptions::*field, const char* name) {
    return [=](CliOptions& o, const std::string& v) -> std::string {
        // An empty value is what a bare --verbose or a file line holding just "verbose" delivers,
        // so it has to count as true.
        if (v.empty() || v == "1" || v == "true" || v == "yes" || v == "on") {
            o.*field = true;
        } else if (v == "0" || v == "false" || v == "no" || v == "off") {
            // An explicit false lets the command line undo the file: with rs485=true in the file,
            // --rs485=no leaves the mode off.
            o.*field = false;
        } else {
            return std::string("--") + name + ": expected true or false, got " + Quoted(v);
        }
        return {};
    };
}

// Stores the text as it is, an empty one included. Checks on content come later, and most of them
// read an empty field as "not given"; where that difference matters they ask WasGiven instead.
Apply Text(std::string CliOptions::*field) {
    return [=](CliOptions& o, const std::string& v) {
        o.*field = v;
        return std::string();
    };
}

// Accepts one address or a comma-separated list and keeps the order given. "1,2,5" gives three
// entries; "1,,5" and "1," fail, because the empty item between or after the commas goes through
// the same number check as the others.
std::string ApplyAddress(CliOptions& o, const std::string& v) {
    std::vector<int> list;
    std::size_t pos = 0;
    while (true) {
        // The item runs to the next comma or to the end of the text; finding no comma is also what
        // ends the loop below, after that last item has been checked.
        const std::size_t comma = v.find(',', pos);
        const std::string item = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long n = 0;
        std::string e = WholeIn("address", item, 1, 249, n);
        if (!e.empty()) return e;
        list.push_back(static_cast<int>(n));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // A set drops repeats, so a smaller set means a duplicate: "3,5,3" has three items but a set
    // of two.
    if (std::set<int>(list.begin(), list.end()).size() != list.size()) {
        return "--address: an address appears twice in " + Quoted(v);
    }
    // The list is replaced, not extended, so addresses typed on the command line take the place of
    // those in the file. Nothing is stored until each item has passed.
    o.addresses = list;
    // A single address is no list; Validate uses this to keep real lists to the commands that can
    // work through several devices.
    o.addressList = list.size() > 1;
    return {};
}

// Compares the number and not its spelling, so "09600" is taken as 9600.
std::string ApplyBaud(CliOptions& o, const std::string& v) {
    const auto n = Whole(v);
    if (!n || (*n != 4800 && *n != 9600 && *n != 14400 && *n != 19200)) {
        return "--baud: expected 4800, 9600, 14400 or 19200, got " + Quoted(v);
    }
    o.baud = static_cast<int>(*n);
    return {};
}

std::string ApplyFormat(CliOptions& o, const std::string& v) {
    if (v == "text") o.format = OutputFormat::Text;
    else if (v == "csv") o.format = OutputFormat::Csv;
    else if (v == "json") o.format = OutputFormat::Json;
    else return "--format: expected text, csv or json, got " + Quoted(v);
    return {};
}

// A finite decimal number, for the calibration's measures and the alarm band.
std::optional<double> Decimal(const std::string& v) {
    // Cleared for the same reason as in Whole: strtod reports a range error through errno and
    // leaves an older value standing.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // strtod also reads "inf" and "nan", which the finiteness test turns away. Callers can
    // therefore compare the result with < and > without a NaN slipping through.
    if (v.empty() || errno != 0 || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Takes fractions, so "0.5" is half a second. Zero is refused, and so is anything above 1e9
// seconds.
std::string ApplyDuration(CliOptions& o, const std::string& v) {
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || errno != 0 || *end != '\0' || !(d > 0) || !std::isfinite(d) || d > 1e9) {
        return "--duration: expected a number of seconds above 0, got " + Quoted(v);
    }
    o.durationS = d;
    return {};
}

// HOST, HOST:PORT, or [V6]:PORT; the port 1..65535.
std::string ApplyMqtt(CliOptions& o, const std::string& v) {
    // The split only separates host from port and names what is wrong with the shape. Each fault
    // is turned into this option's own wording before the parts are used.
    const link::HostPort split = link::SplitHostPort(v);
    if (split.fault == link::HostPort::Fault::Malformed) return "--mqtt: expected HOST[:PORT], got " + Quoted(v);
    if (split.fault == link::HostPort::Fault::UnbracketedIpv6) {
        return "--mqtt: an IPv6 address goes in brackets, [ADDRESS]:PORT, got " + Quoted(v);
    }
    const std::string& host = split.host;
    const std::string& port = split.port;
    if (host.empty()) return "--mqtt: expected HOST[:PORT], got " + Quoted(v);
    // A DNS name has at most 253 characters; anything longer, or a
    // control character, is no host any resolver will find.
    constexpr std::size_t kMaxHostName = 253;
    if (host.size() > kMaxHostName) {
        return "--mqtt: a host name has at most " + std::to_string(kMaxHostName) + " characters, got " + Quoted(host);
    }
    // Where char is signed, a byte from 0x80 up is negative and would compare below 0x20; the cast
    // keeps such bytes from being taken for control characters.
    for (const char ch : host) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            return "--mqtt: a control character in the host name " + Quoted(host);
        }
    }
    // Stays 0 when no port was written. Since a written port starts at 1, a stored 0 can only mean
    // "none given", which leaves the default to whoever opens the connection.
    long n = 0;
    if (split.hasPort) {
        std::string e = WholeIn("mqtt", port, 1, 65535, n);
        // WholeIn already begins its message with "--mqtt: "; that part is cut off and put back in
        // front of "the port", so the text reads "--mqtt: the port expected a whole number from 1
        // to 65535, got ...".
        if (!e.empty()) return "--mqtt: the port " + e.substr(std::string("--mqtt: ").size());
    }
    // The text as typed is kept beside its parts; a non-empty mqtt is what later checks take as "a
    // broker was asked for".
    o.mqtt = v;
    o.mqttHost = host;
    o.mqttPort = static_cast<int>(n);
    return {};
}

// [HOST]:PORT, [V6]:PORT or PORT; the host left out is 127.0.0.1. Port 0
// (any free port, said once bound) only where zero is allowed.
std::string ApplyListen(const char* name, const std::string& v, long minPort, std::string& host, int& port) {
    // Shared by the page and both gateway listeners. host and port are written at the very end, so
    // a refused value leaves them as they were.
    const std::string option = std::string("--") + name;
    const std::string expected = option + ": expected HOST:PORT (a host left out is 127.0.0.1), got " + Quoted(v);
    const link::HostPort split = link::SplitHostPort(v);
    // "[::1]" alone is refused although its brackets are fine: a listener needs a port, and
    // bracketed text cannot be read as one.
    if (split.fault == link::HostPort::Fault::Malformed || (split.bracketed && !split.hasPort)) return expected;
    if (split.fault == link::HostPort::Fault::UnbracketedIpv6) {
        return option + ": an IPv6 address goes in brackets, [ADDRESS]:PORT, got " + Quoted(v);
    }
    // A lone number is the port.
    const std::string h = split.hasPort ? split.host : std::string();
    const std::string p = split.hasPort ? split.port : v;
    long n = 0;
    // WholeIn serves as a test here and its wording is dropped. Text that is no number gets the
    // message on the expected form, while a number out of range, such as 70000, gets the one on
    // the port's range.
    if (!WholeIn(name, p, minPort, 65535, n).empty()) {
        if (!Whole(p)) return expected;
        return option + ": the port is a number from " + std::to_string(minPort) + " to 65535, got " + Quoted(p);
    }
    host = h.empty() ? "127.0.0.1" : h;
    port = static_cast<int>(n);
    return {};
}

// Builds the parser for an optional pH. The field stays empty until the option is given, which
// keeps "no limit" apart from a limit of pH 0. Both ends, 0 and 14, are accepted.
Apply PhInto(const char* name, std::optional<double> CliOptions::*field) {
    return [=](CliOptions& o, const std::string& v) -> std::string {
        const auto d = Decimal(v);
        if (!d || *d < 0 || *d > 14) return std::string("--") + name + ": expected a pH from 0 to 14, got " + Quoted(v);
        o.*field = d;
        return {};
    };
}

// Builds the parser for a decimal from 0 to 1e6. The caller supplies the words for what was
// expected, because the same range serves a pH difference and a number of seconds.
Apply NonNegativeInto(const char* name, const char* what, double CliOptions::*field) {
    return [=](CliOptions& o, const std::string& v) -> std::string {
        const auto d = Decimal(v);
        if (!d || *d < 0 || *d > 1e6) return std::string("--") + name + ": expected " + what + ", got " + Quoted(v);
        o.*field = *d;
        return {};
    };
}

// The typed text is stored only after host and port were accepted, so a non-empty o.http goes with
// a usable pair. Port 0 is allowed here and in both gateway options.
std::string ApplyHttp(CliOptions& o, const std::string& v) {
    std::string e = ApplyListen("http", v, 0, o.httpHost, o.httpPort);
    if (e.empty()) o.http = v;
    return e;
}

// The option table, built on the first call and kept for the life of the program, so pointers to
// its rows stay valid. Row order is the order of the help. A new row is at once known as a
// configuration key and as a spelling suggestion, but a command accepts it on the command line
// only when its own options list names it.
const std::vector<OptionRow>& Rows() {
    static const std::vector<OptionRow> rows = {
        {"port", true,
         "COMn|DEVICE|URL  the serial port (COMn through the window's links), rtu-over-tcp://HOST:PORT or "
         "tcp://HOST[:PORT]", Text(&CliOptions::port)},
        {"baud", true, "RATE  4800, 9600, 14400 or 19200 (9600)", ApplyBaud},
        {"address", true, "N[,N...]  device address 1..249 (1); read and poll take a list", ApplyAddress},
        {"timeout", true, "MS  wait for a reply (500)", IntInto("timeout", 1, 60000, &CliOptions::timeoutMs)},
        {"retries", true, "N  retries after a timeout (2)", IntInto("retries", 0, 100, &CliOptions::retries)},
        {"reconnect-after", true,
         "N  poll on a network line: unanswered queries in a row before it reconnects (3; 0 never)",
         IntInto("reconnect-after", 0, 1000000, &CliOptions::reconnectAfter)},
        {"gap", true, "MS  extra silence before each request (0)", IntInto("gap", 0, 10000, &CliOptions::gapMs)},
        {"rs485", false, "  switch the port's RS-485 mode on (direction by RTS)", Flag(&CliOptions::rs485, "rs485")},
        {"format", true, "text|csv|json  output format (text)", ApplyFormat},
        {"config", true, "FILE  key=value lines, one per long option", Text(&CliOptions::config)},
        {"verbose", false, "  every frame as hex on stderr", Flag(&CliOptions::verbose, "verbose")},
        {"help", false, "  this list; after a command, that command's options", Flag(&CliOptions::help, "help")},
        {"version", false, "  the program's name and version", Flag(&CliOptions::version, "version")},
        {"interval", true, "MS  poll: 50..60000",
         [](CliOptions& o, const std::string& v) {
             // The range starts above 0, so the test for a missing interval in Validate cannot
             // mistake a given one for none.
             long n = 0;
             std::string e = WholeIn("interval", v, 50, 60000, n);
             if (e.empty()) o.intervalMs = static_cast<int>(n);
             return e;
         }},
        {"count", true, "N  poll: stop after N cycles",
         [](CliOptions& o, const std::string& v) {
             // At least one cycle: a count of 0 is refused here and does not reach the poll as "no
             // limit".
             long n = 0;
             std::string e = WholeIn("count", v, 1, 1000000000L, n);
             if (e.empty()) o.count = n;
             return e;
         }},
        {"duration", true, "S  poll: stop after S seconds", ApplyDuration},
        {"output", true, "FILE  poll: append the records to FILE", Text(&CliOptions::output)},
        {"from", true, "A  scan: first address (1)", IntInto("from", 1, 249, &CliOptions::scanFrom)},
        {"to", true, "B  scan: last address (249)", IntInto("to", 1, 249, &CliOptions::scanTo)},
        {"scan-timeout", true, "MS  scan: wait per address (100)",
         IntInto("scan-timeout", 1, 60000, &CliOptions::scanTimeoutMs)},
        {"stable-count", true, "N  calibrate: readings that must agree (5)",
         IntInto("stable-count", 1, 1000, &CliOptions::stableCount)},
        {"stable-spread", true, "S  calibrate: how far they may spread (3)",
         IntInto("stable-spread", 0, 65535, &CliOptions::stableSpread)},
        {"tolerance", true, "T  calibrate offset: voltage accepted around 0 (5)",
         IntInto("tolerance", 0, 65535, &CliOptions::tolerance)},
        {"offset", true, "V  calibrate offset: write V once",
         [](CliOptions& o, const std::string& v) {
             // Kept as text. Validate asks only whether one was given, which a calibration that
             // answers its own prompts needs to know.
             o.offsetValue = v;
             return std::string();
         }},
        {"alkaline-ph", true, "PH  calibrate slope: the alkaline buffer", Text(&CliOptions::alkalinePh)},
        {"acidic-ph", true, "PH  calibrate slope: the acidic buffer", Text(&CliOptions::acidicPh)},
        {"record", true, "FILE  calibrate: append one JSON line per calibration", Text(&CliOptions::record)},
        {"yes", false, "  calibrate: answer the prompts", Flag(&CliOptions::yes, "yes")},
        {"buffer-set", true, "nist|us  calibrate: the buffers 4.01/6.86/9.18 or 4.00/7.00/10.01, taken at --temperature",
         [](CliOptions& o, const std::string& v) -> std::string {
             // The name is checked here, so that Validate may dereference the result of
             // BufferSetNamed for a non-empty o.bufferSet without testing it again.
             if (!instrument::BufferSetNamed(v)) return "--buffer-set: expected nist or us, got " + Quoted(v);
             o.bufferSet = v;
             return {};
         }},
        {"temperature", true, "C  calibrate: the buffers' temperature in degrees Celsius (asked for when missing)",
         [](CliOptions& o, const std::string& v) -> std::string {
             // Any finite number passes at this point. Whether it lies within the buffer table
             // depends on --buffer-set, which may be applied later, so Validate checks that.
             const auto d = Decimal(v);
             if (!d) return "--temperature: expected degrees Celsius, got " + Quoted(v);
             o.temperature = *d;
             return {};
         }},
        {"mv-per-count", true, "X  calibrate: the sensor's voltage scale, for slope in % of Nernst and offset in mV",
         [](CliOptions& o, const std::string& v) -> std::string {
             // Zero is refused along with negative numbers, as a scale of 0 would turn every
             // reading into 0 mV.
             const auto d = Decimal(v);
             if (!d || !(*d > 0)) return "--mv-per-count: expected a number above 0, got " + Quoted(v);
             o.mvPerCount = *d;
             return {};
         }},
        {"check-ph", true, "PH  calibrate slope: read a third buffer after the write; it passes within 0.1 pH",
         [](CliOptions& o, const std::string& v) -> std::string {
             // Stored twice, as a number and as typed; a non-empty text is what tells Validate
             // that the option was used.
             const auto d = Decimal(v);
             if (!d || *d < 0 || *d > 14) return "--check-ph: expected a pH from 0 to 14, got " + Quoted(v);
             o.checkPh = *d;
             o.checkPhText = v;
             return {};
         }},
        {"operator", true, "NAME  calibrate: who calibrates, for the record", Text(&CliOptions::operatorName)},
        {"electrode", true, "ID  calibrate: the electrode's identity, for the record", Text(&CliOptions::electrode)},
        {"buffer-lot", true, "LOT  calibrate: a buffer lot, for the record (may be repeated)",
         [](CliOptions& o, const std::string& v) {
             // Appends where other options overwrite: lots from the file come first, and those
             // typed on the command line are added to them.
             o.bufferLots.push_back(v);
             return std::string();
         }},
        {"force", false, "  calibrate: write even when the electrode's verdict is refused",
         Flag(&CliOptions::force, "force")},
        {"at", true, "TIME  calibrate restore: the values in force at this ISO 8601 time (now)",
         Text(&CliOptions::at)},
        {"from-address", true, "N  calibrate restore: take the values recorded for address N",
         [](CliOptions& o, const std::string& v) {
             long n = 0;
             std::string e = WholeIn("from-address", v, 1, 249, n);
             if (e.empty()) o.fromAddress = static_cast<int>(n);
             return e;
         }},
        {"report", true, "FILE.html  calibrations: write a printable report", Text(&CliOptions::report)},
        {"folder", true, "DIR  the folder of the COMn links (an existing one; default the settings folder)",
         Text(&CliOptions::folder)},
        {"mqtt", true, "HOST[:PORT]  poll: publish to this MQTT broker (1883, 8883 with TLS)", ApplyMqtt},
        {"topic-prefix", true, "P  poll --mqtt: records of address N go to P/N (ph-sensor/<host>/<port>)",
         Text(&CliOptions::topicPrefix)},
        {"qos", true, "0|1  poll --mqtt: the records' QoS (1)", IntInto("qos", 0, 1, &CliOptions::qos)},
        {"client-id", true, "ID  poll --mqtt: the session's id (ph-sensor-<host>-<port>)",
         Text(&CliOptions::clientId)},
        {"username", true, "U  poll --mqtt: log in as U", Text(&CliOptions::username)},
        {"password-file", true, "F  poll --mqtt: the password, the file's first line (or $PH_SENSOR_MQTT_PASSWORD)",
         Text(&CliOptions::passwordFile)},
        {"tls-ca", true, "FILE  poll --mqtt: TLS, the broker's certificate verified against this CA",
         Text(&CliOptions::tlsCa)},
        {"tls-cert", true, "FILE  poll --mqtt: a client certificate, with --tls-key", Text(&CliOptions::tlsCert)},
        {"tls-key", true, "FILE  poll --mqtt: the client certificate's key", Text(&CliOptions::tlsKey)},
        {"queue", true, "N  poll --mqtt: records kept while the broker is away (10000)",
         IntInto("queue", 1, 10000000, &CliOptions::queue)},
        {"fail-after", true, "K  poll --mqtt or --http: failed polls in a row before not-answering (3)",
         IntInto("fail-after", 1, 1000000, &CliOptions::failAfter)},
        {"ha-discovery", false, "  poll --mqtt: publish Home Assistant discovery",
         Flag(&CliOptions::haDiscovery, "ha-discovery")},
        {"ha-prefix", true, "PREFIX  poll --mqtt: the discovery prefix (homeassistant)",
         Text(&CliOptions::haPrefix)},
        {"http", true, "[HOST]:PORT  poll: serve a page, /api/status, /api/records and /metrics (host 127.0.0.1)",
         ApplyHttp},
        {"http-history", true, "S  poll --http: seconds of records kept for the page (3600)",
         IntInto("http-history", 10, 7 * 24 * 3600, &CliOptions::httpHistoryS)},
        {"http-clients", true, "N  poll --http: live /api/events streams at once, more get 503 (64)",
         IntInto("http-clients", 1, 900, &CliOptions::httpClients)},
        {"alarm-low", true, "PH  poll: the alarm goes low below PH", PhInto("alarm-low", &CliOptions::alarmLow)},
        {"alarm-high", true, "PH  poll: the alarm goes high above PH", PhInto("alarm-high", &CliOptions::alarmHigh)},
        {"alarm-hysteresis", true, "PH  poll with an alarm band: how far back inside the band a value clears (0.05)",
         NonNegativeInto("alarm-hysteresis", "a pH difference of 0 or more", &CliOptions::alarmHysteresis)},
        {"alarm-delay", true, "S  poll with an alarm band: how long a new state lasts before it is taken (0)",
         NonNegativeInto("alarm-delay", "a number of seconds, 0 or more", &CliOptions::alarmDelayS)},
        {"calibration-record", true,
         "FILE  poll: the calibrations on record, watched (/var/lib/ph-sensor/calibrations.jsonl with "
         "--calibration-due)",
         Text(&CliOptions::calibrationRecord)},
        {"calibration-due", true, "DAYS  poll: a calibration is due DAYS after the last one",
         [](CliOptions& o, const std::string& v) -> std::string {
             // Fractions are allowed, so 0.5 means twelve hours; the upper end is 36500 days.
             const auto d = Decimal(v);
             if (!d || !(*d > 0) || *d > 36500) {
                 return "--calibration-due: expected a number of days above 0, got " + Quoted(v);
             }
             o.calibrationDueDays = d;
             return {};
         }},
        {"serve-tcp", true, "[HOST]:PORT  poll or serve: a MODBUS TCP gateway to the line (host 127.0.0.1)",
         [](CliOptions& o, const std::string& v) {
             // As with the page, the typed text is stored only once its parts are good. A
             // non-empty serveTcp or serveRtu is what the gateway check reads as "serving".
             std::string e = ApplyListen("serve-tcp", v, 0, o.serveTcpHost, o.serveTcpPort);
             if (e.empty()) o.serveTcp = v;
             return e;
         }},
        {"serve-rtu", true, "[HOST]:PORT  poll or serve: an RTU over TCP gateway to the line (host 127.0.0.1)",
         [](CliOptions& o, const std::string& v) {
             std::string e = ApplyListen("serve-rtu", v, 0, o.serveRtuHost, o.serveRtuPort);
             if (e.empty()) o.serveRtu = v;
             return e;
         }},
        {"serve-writes", false, "  --serve-tcp/--serve-rtu: let clients write (function 6, the address change)",
         Flag(&CliOptions::serveWrites, "serve-writes")},
        {"serve-clients", true, "N  --serve-tcp/--serve-rtu: connections at most, on each listener (8)",
         IntInto("serve-clients", 1, 256, &CliOptions::serveClients)},
        {"serve-timeout", true,
         "MS  --serve-tcp/--serve-rtu: a client's reply wait, not --timeout (the sensor's reply time at --baud "
         "and 10 ms: 41 at 9600)",
         [](CliOptions& o, const std::string& v) {
             long n = 0;
             std::string e = WholeIn("serve-timeout", v, 1, 60000, n);
             if (e.empty()) o.serveTimeoutMs = static_cast<int>(n);
             return e;
         }},
        {"serve-hold", true, "S  --serve-tcp/--serve-rtu: a station silent to a client is answered 0x0B for S s (5)",
         IntInto("serve-hold", 0, 3600, &CliOptions::serveHoldS)},
        {"serve-idle", true, "S  --serve-tcp/--serve-rtu: a connection with no complete request for S s is closed (60)",
         IntInto("serve-idle", 1, 86400, &CliOptions::serveIdleS)},
        {"serve-unsent", true, "BYTES  --serve-tcp/--serve-rtu: unread replies before a client is cut (4096)",
         IntInto("serve-unsent", 260, 1048576, &CliOptions::serveUnsent)},
        {"serve-input", true, "BYTES  --serve-tcp/--serve-rtu: bytes read ahead of a client's request (1024)",
         IntInto("serve-input", 260, 65536, &CliOptions::serveInput)},
    };
    return rows;
}

// Options a command takes without listing them itself. Each name needs a row in the table, because
// UsageText dereferences the lookup without a test.
const char* const kEveryCommand[] = {"help", "version", "config"};

// The command's row among those handed over, or nullptr.
const CommandSpec* FindIn(const CommandSpecs& commands, const std::string& name) {
    // The pointer returned points into the caller's list and is good for as long as that list is.
    for (const CommandSpec& c : commands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// The command takes --name (the options every command takes included).
bool TakesOption(const CommandSpec& command, const std::string& name) {
    for (const char* n : kEveryCommand) {
        if (name == n) return true;
    }
    for (const char* n : command.options) {
        if (name == n) return true;
    }
    return false;
}

// Gives the row with exactly this name, or nullptr. ReadConfig and ParseCommandLine both use it to
// let only known names into their pairs.
const OptionRow* Find(const std::string& name) {
    for (const OptionRow& r : Rows()) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

// The names a mistyped one is matched against: the command's own when it
// is known, so that the nearest is one it takes.
std::vector<std::string> OptionNames(const CommandSpec* command) {
    // With no command known, all rows are offered, since there is nothing to narrow the suggestion
    // by.
    std::vector<std::string> names;
    for (const OptionRow& r : Rows()) {
        if (!command || TakesOption(*command, r.name)) names.emplace_back(r.name);
    }
    return names;
}

// An option as given, and where: "" for the command line, "FILE:LINE"
// for a --config line, so that a bad value names its line.
struct Given {
    // Has a row in the table by the time it is stored here; the apply loop in ParseCommandLine
    // relies on that and does not test the lookup.
    std::string name;
    // Empty for a bare flag, and for a file line without an equals sign.
    std::string value;
    std::string where;
};
using Pairs = std::vector<Given>;

// What a configuration file may weigh; anything larger is not one (and
// must not be read into memory whole).
constexpr std::size_t kMaxConfigBytes = 64 * 1024;
// A certificate chain or key; generous, but a bound.
constexpr std::size_t kMaxTlsFileBytes = 1024 * 1024;
// Past this many, a file of garbage would bury the first errors.
constexpr std::size_t kMaxConfigErrors = 20;

// Collects the file's lines as pairs but applies none of them. A bad line adds an error and
// reading goes on, so one run shows several mistakes; a file that cannot be read gives one error
// and no pairs.
void ReadConfig(const std::string& path, Pairs& out, std::vector<std::string>& errors) {
    const UserFile file = ReadUserFile(path, kMaxConfigBytes);
    if (!file.error.empty()) {
        errors.push_back("--config: cannot read " + Quoted(path) + ": " + file.error);
        return;
    }
    // The carriage return counts as a blank, so a file saved with CRLF line ends reads the same as
    // one with plain line feeds. Text of nothing but blanks becomes empty.
    auto trim = [](const std::string& s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    // Errors up to the limit are shown and the rest are counted. With 25 bad lines, 20 messages
    // appear, followed by a closing line that says 5 more were not shown.
    std::size_t said = 0;
    std::size_t unsaid = 0;
    auto complain = [&](const std::string& text) {
        if (said < kMaxConfigErrors) {
            errors.push_back(text);
            ++said;
        } else {
            ++unsaid;
        }
    };
    std::size_t pos = 0;
    int number = 0;
    // A last line without a line feed is still read, because pos then moves to the end of the
    // content. A line feed at the very end adds no extra empty line.
    while (pos < file.content.size()) {
        const std::size_t nl = file.content.find('\n', pos);
        std::string line = file.content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? file.content.size() : nl + 1;
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        const std::string where = path + ":" + std::to_string(number);
        line = trim(line);
        // A # starts a comment only as the first character after blanks; in "topic-prefix=a#b" it
        // belongs to the value.
        if (line.empty() || line[0] == '#') continue;
        // The first equals sign divides the line, so a value may contain more of them. Without
        // one, the whole line is the key and the value is empty, which suits a flag; an option
        // that needs a value then reports the empty text itself, with this line's place.
        const auto eq = line.find('=');
        const std::string key = trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        // A NUL would cut the value short in every C string it later
        // passes through: a path or a prefix other than the one written.
        if (line.find('\0') != std::string::npos) {
            complain("--config: " + where + ": a NUL byte in " + Quoted(line));
            continue;
        }
        const OptionRow* row = Find(key);
        // --version in a file would end every run with the version.
        if (!row || key == "config" || key == "help" || key == "version") {
            // Matched against all options and not one command's, since a file may hold keys for
            // several commands.
            const std::string nearest = NearestName(key, OptionNames(nullptr));
            complain("--config: " + where + ": unknown key " + Quoted(key) +
                     (nearest.empty() || nearest == "config" || nearest == "help" || nearest == "version" ? std::string()
                                                                                   : "; did you mean " + Quoted(nearest) + "?"));
            continue;
        }
        out.push_back({key, value, where});
    }
    if (unsaid > 0) errors.push_back("--config: " + path + ": " + std::to_string(unsaid) + " more error(s) not shown");
}

// A file the broker's library opens later: checked now, on the same
// terms as the configuration, so that a FIFO or a device named there
// cannot hang the poll once it has started.
void CheckUserFile(const char* option, const std::string& path, std::size_t bound, const std::string& origin,
                   std::vector<std::string>& errors) {
    // An empty path means the option was not used and is no error.
    if (path.empty()) return;
    // The content is read and dropped; the attempt alone shows whether the file can be read and
    // keeps within the bound.
    const UserFile f = ReadUserFile(path, bound);
    if (!f.error.empty()) {
        errors.push_back(origin + "--" + option + ": cannot read " + Quoted(path) + ": " + f.error);
    }
}

// "--config: FILE:LINE: " when the value in force came from the
// configuration file (the command line, given later, wins), else "".
std::string Origin(const Pairs& given, const char* name) {
    // Overwritten on each match instead of stopping at the first, because the last pair is the one
    // whose value stuck. A command-line pair has an empty place and so clears one from the file.
    std::string where;
    for (const Given& g : given) {
        if (g.name == name) where = g.where;
    }
    return where.empty() ? std::string() : "--config: " + where + ": ";
}

// True for an empty value or one equal to the default as well, which the stored field alone could
// not show: --topic-prefix= counts as given.
bool WasGiven(const Pairs& given, const char* name) {
    for (const Given& g : given) {
        if (g.name == name) return true;
    }
    return false;
}

// The broker options make sense only together and with --mqtt; the files
// they name must be readable now, and every topic and the client id
// publishable, before anything is sent: a broker that silently drops
// what it may not take would otherwise swallow the whole poll.
void ValidateBroker(const CliOptions& o, const Pairs& given, std::vector<std::string>& errors) {
    // Without a broker, the one thing to check is that no option depending on it was used. The
    // first one found is reported and the rest left out, since the missing --mqtt explains them
    // all.
    if (o.mqtt.empty()) {
        for (const char* name : {"topic-prefix", "qos", "client-id", "username", "password-file", "tls-ca", "tls-cert",
                                 "tls-key", "queue", "fail-after", "ha-discovery", "ha-prefix"}) {
            // The not-answering rule serves the page's status and the alarm too.
            const bool alarms = o.alarmLow || o.alarmHigh;
            // fail-after gets by when --http or an alarm limit is in use; the other names in the
            // list have no use without the broker.
            if (WasGiven(given, name) && !(std::string(name) == "fail-after" && (!o.http.empty() || alarms))) {
                errors.push_back(std::string("--") + name + ": only with --mqtt");
                return;
            }
        }
        return;
    }
    if (o.command != "poll") errors.push_back("--mqtt: only for poll");
    // Each side is reduced to a bool, so the comparison is true when exactly one of certificate
    // and key was given; the message then names the one that is there and asks for the other.
    if (!o.tlsCert.empty() != !o.tlsKey.empty()) {
        errors.push_back(o.tlsCert.empty() ? "--tls-key: needs --tls-cert" : "--tls-cert: needs --tls-key");
    }
    if (!o.tlsCert.empty() && o.tlsCa.empty()) errors.push_back("--tls-cert: needs --tls-ca");
    // From here on errors add up instead of stopping at the first, so a run with two unreadable
    // files names both.
    CheckUserFile("password-file", o.passwordFile, mqtt::kMaxPasswordFileBytes, Origin(given, "password-file"), errors);
    CheckUserFile("tls-ca", o.tlsCa, kMaxTlsFileBytes, Origin(given, "tls-ca"), errors);
    CheckUserFile("tls-cert", o.tlsCert, kMaxTlsFileBytes, Origin(given, "tls-cert"), errors);
    CheckUserFile("tls-key", o.tlsKey, kMaxTlsFileBytes, Origin(given, "tls-key"), errors);
    if (WasGiven(given, "ha-prefix") && !o.haDiscovery) errors.push_back("--ha-prefix: only with --ha-discovery");

    // The longest topics: P/249/status, and
    // H/sensor/<node>/249_<longest topic leaf>/config with the node made
    // from the client id (a default one is a host and a port name); with
    // the calibrations watched P/249/calibration and
    // H/binary_sensor/<node>/249_last_calibration/config (an alarm's are
    // shorter).
    const bool calibrations = o.calibrationWatched();
    // sizeof counts the closing NUL, hence the minus 1: "/249/calibration" gives 16 and
    // "/249/status" gives 11. The highest address, 249, has the most digits, so shorter ones fit
    // too.
    const std::size_t kRecordSuffix = calibrations ? sizeof "/249/calibration" - 1 : sizeof "/249/status" - 1;
    // A default client id is not known yet, so 512 characters are allowed for it. An id of 20
    // characters gives a node of 28.
    const std::size_t node = (o.clientId.empty() ? 512 : o.clientId.size()) + 8;
    std::size_t leaf = 0;
    // Taken from the list of measured values, so a new value with a longer topic leaf tightens the
    // prefix limit by itself.
    for (const MeasuredValue& v : MeasuredValues()) leaf = std::max(leaf, std::strlen(v.topicLeaf));
    // For a node of 28 this is 8 + 28 + 5 + leaf + 7, that is 48 plus the longest leaf.
    const std::size_t valuesSuffix = sizeof "/sensor/" - 1 + node + sizeof "/249_" - 1 + leaf + sizeof "/config" - 1;
    // With calibrations watched, the longer of the two topics counts. For a node of 28 the
    // calibration one needs 15 + 28 + 28 = 71, so it decides unless a value's leaf has more than
    // 23 characters.
    const std::size_t discoverySuffix =
        calibrations ? std::max(valuesSuffix, sizeof "/binary_sensor/" - 1 + node + sizeof "/249_last_calibration/config" - 1)
                     : valuesSuffix;
    // A prefix given as empty text is still checked and can be refused; one that was not given is
    // left alone, since its default is made later from host and port.
    if (!o.topicPrefix.empty() || WasGiven(given, "topic-prefix")) {
        const std::string p = mqtt::TopicPrefixProblem(o.topicPrefix, kRecordSuffix);
        if (!p.empty()) {
            errors.push_back(Origin(given, "topic-prefix") + "--topic-prefix: " + p + ", got " + Quoted(o.topicPrefix));
        }
    }
    // Checked even when --ha-prefix was not given, because the length depends on the client id and
    // not on the prefix alone.
    if (o.haDiscovery) {
        const std::string p = mqtt::TopicPrefixProblem(o.haPrefix, discoverySuffix);
        if (!p.empty()) errors.push_back(Origin(given, "ha-prefix") + "--ha-prefix: " + p + ", got " + Quoted(o.haPrefix));
    }
    // Only a typed id is judged; an empty one from the command line is judged too, while the
    // default is not.
    if (WasGiven(given, "client-id")) {
        const std::string p = mqtt::ClientIdProblem(o.clientId);
        if (!p.empty()) errors.push_back(Origin(given, "client-id") + "--client-id: " + p + ", got " + Quoted(o.clientId));
    }
}

// Ties --http to poll, and the options that shape the page to --http. As with the broker, the
// first stray option is reported and the others are left out.
void ValidateHttp(const CliOptions& o, const Pairs& given, std::vector<std::string>& errors) {
    if (!o.http.empty() && o.command != "poll") errors.push_back("--http: only for poll");
    if (!o.http.empty()) return;
    for (const auto& g : given) {
        if (g.name == "http-history" || g.name == "http-clients") {
            errors.push_back("--" + g.name + ": only with --http");
            return;
        }
    }
}

// The band must make sense before the first record carries its state.
void ValidateAlarm(const CliOptions& o, const Pairs& given, std::vector<std::string>& errors) {
    // The four options are gathered into the alarm's own settings type, so the rules on the band
    // are kept in one place with the alarm and not repeated here.
    instrument::AlarmSettings s;
    s.low = o.alarmLow;
    s.high = o.alarmHigh;
    s.hysteresis = o.alarmHysteresis;
    s.delayS = o.alarmDelayS;
    // Hysteresis and delay have defaults, so their fields cannot show whether they were typed; the
    // given pairs can.
    if (!s.configured()) {
        for (const auto& g : given) {
            if (g.name == "alarm-hysteresis" || g.name == "alarm-delay") {
                errors.push_back("--" + g.name + ": only with --alarm-low or --alarm-high");
                return;
            }
        }
        return;
    }
    const std::string problem = instrument::AlarmSettingsProblem(s);
    if (!problem.empty()) errors.push_back(problem);
}

// A URL in --port is checked here; a COMn whose link names one is
// checked when the command resolves it (see LineOf).
void ValidateNetworkPort(const CliOptions& o, std::vector<std::string>& errors) {
    // Reads baudGiven and rs485Given, which ParseCommandLine must set before calling this. The
    // stored rate would not do: a typed 9600 looks the same as the default.
    if (!LooksLikeLineUrl(o.port)) return;
    const LineUrlParse url = ParseLineUrl(o.port);
    // The three checks do not exclude each other, so a bad URL and a misplaced --baud are reported
    // in one run.
    if (!url.url) errors.push_back("--port: " + url.error);
    if (o.baudGiven) errors.push_back("--baud: not for a network port; the rate is a setting of the device server");
    if (o.rs485Given) errors.push_back("--rs485: not for a network port; RS-485 is a setting of the device server");
}

// Covers both directions: a listener asked for by a command that cannot serve, and gateway options
// or the serve command without a listener.
void ValidateGateway(const CliOptions& o, const Pairs& given, std::vector<std::string>& errors) {
    const bool serving = !o.serveTcp.empty() || !o.serveRtu.empty();
    if (serving && o.command != "poll" && o.command != "serve") {
        // When both listeners were given, the message names --serve-tcp.
        errors.push_back(std::string(o.serveTcp.empty() ? "--serve-rtu" : "--serve-tcp") + ": only for poll and serve");
        return;
    }
    if (o.command == "serve" && !serving) errors.push_back("serve: --serve-tcp or --serve-rtu is needed");
    if (serving) return;
    for (const auto& g : given) {
        // rfind with position 0 tests for the prefix alone. The listener options cannot turn up
        // here, since an accepted one makes serving true and returns above; what is left are the
        // settings that refine them.
        if (g.name.rfind("serve-", 0) == 0) {
            errors.push_back("--" + g.name + ": only with --serve-tcp or --serve-rtu");
            return;
        }
    }
}

std::string FormatCelsius(double c) {
    char buf[32];
    // %g drops trailing zeros, so 25 is printed as "25" and not "25.000000"; its six significant
    // digits fit the buffer with room to spare.
    std::snprintf(buf, sizeof buf, "%g", c);
    return buf;
}

// The first of the cross-option checks, run once the single values have been accepted. It settles
// the command and its arguments before anything that depends on them.
void Validate(CliOptions& o, const CommandSpecs& commands, std::vector<std::string>& errors) {
    if (o.command.empty()) {
        // A bare --help or --version is a complete request and needs no command.
        if (!o.help && !o.version) errors.push_back("no command given (try --help)");
        return;
    }
    const CommandSpec* c = FindIn(commands, o.command);
    if (!c) {
        errors.push_back("unknown command " + Quoted(o.command) + " (try --help)");
        return;
    }
    // Placed after the command lookup, so a misspelt command is reported even with --help, but
    // before the argument count, so help does not ask for the arguments the user wants to read
    // about.
    if (o.help || o.version) return;
    const int n = static_cast<int>(o.args.size());
    if (n < c->minArgs || n > c->maxArgs) {
        errors.push_back(o.command + ": expected " + c->synopsis);
        return;
    }
    // The list flag is set for two or more addresses, so "--address 5" stays valid for the other
    // commands.
    if (o.addressList && o.command != "read" && o.command != "poll") {
        errors.push_back("--address: a list of addresses is for read and poll only");
    }
    if (o.command == "poll") {
        if (!o.intervalMs) errors.push_back("poll: --interval MS is needed");
        if (o.count && o.durationS) errors.push_back("poll: --count and --duration exclude each other");
    }
    // Equal ends are allowed and scan a single address.
    if (o.command == "scan" && o.scanFrom > o.scanTo) {
        errors.push_back("--from: " + std::to_string(o.scanFrom) + " lies above --to " + std::to_string(o.scanTo));
    }
    if (o.command == "calibrate") {
        // Reading the first argument relies on the command's entry asking for at least one; the
        // count check above has returned otherwise.
        const std::string& step = o.args[0];
        // True as soon as one of the two custom buffers was named, which is enough to clash with a
        // named set.
        const bool customBuffer = !o.alkalinePh.empty() || !o.acidicPh.empty();
        // One chain, so a calibration reports its first problem only. The order matters: an
        // unknown step is settled first, and restore leaves the chain before the buffer rules,
        // which concern offset and slope.
        if (step != "offset" && step != "slope" && step != "restore") {
            errors.push_back("calibrate: expected offset, slope or restore, got " + Quoted(step));
        } else if (step == "restore") {
            if (o.record.empty()) errors.push_back("calibrate restore: --record FILE is needed");
            // An empty time is valid and means now, so only a given one is parsed.
            if (!o.at.empty() && !instrument::ParseIsoTime(o.at)) {
                errors.push_back("--at: expected an ISO 8601 time (2026-05-04T10:11:12+02:00), got " + Quoted(o.at));
            }
        } else if (!o.bufferSet.empty() && customBuffer) {
            errors.push_back(std::string("--buffer-set: not with ") +
                             (!o.alkalinePh.empty() ? "--alkaline-ph" : "--acidic-ph") +
                             ", which names a custom buffer");
        } else if (!o.bufferSet.empty() && o.yes && !o.temperature) {
            errors.push_back("calibrate: --buffer-set with --yes needs --temperature C (nobody is there to type it)");
        } else if (!o.bufferSet.empty() && o.temperature &&
                   !instrument::BufferPh(*instrument::BufferSetNamed(o.bufferSet), instrument::Buffer::Neutral,
                                         *o.temperature)) {
            errors.push_back("--temperature: " + Quoted(FormatCelsius(*o.temperature)) + " lies outside the " +
                             o.bufferSet + " table, " +
                             instrument::TableRangeText(*instrument::BufferSetNamed(o.bufferSet)));
        } else if (!o.checkPhText.empty() && step != "slope") {
            errors.push_back("--check-ph: only for calibrate slope");
        } else if (step == "slope" && o.bufferSet.empty() && (o.alkalinePh.empty() || o.acidicPh.empty())) {
            errors.push_back("calibrate slope: --alkaline-ph and --acidic-ph are needed");
        } else if (step == "offset" && o.yes && !o.offsetValue) {
            errors.push_back("calibrate offset: --yes needs --offset V (nobody is there to type an offset)");
        }
    }
    if (o.command == "calibrations" && o.record.empty()) errors.push_back("calibrations: --record FILE is needed");
    // These three commands work without opening a line; for the others a port must be given, and
    // its text must pass PortTextProblem.
    const bool needsPort = o.command != "ports" && o.command != "map" && o.command != "calibrations";
    if (needsPort && o.port.empty()) errors.push_back("--port: no port given");
    if (needsPort) {
        std::string problem = PortTextProblem(o.port);
        if (!problem.empty()) errors.push_back(std::move(problem));
    }
}

// A file named for one format and filled with another is seldom meant;
// the format is never guessed from the name, though: a service that has
// written text to its line-a.json for years goes on doing so.
std::string FormatNameWarning(const CliOptions& o) {
    // An empty return means there is nothing to warn about. Writing to standard output has no name
    // to compare.
    if (o.output.empty()) return {};
    const auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        // Strictly longer than the suffix, so a file called just ".csv" is not taken as named for
        // the format.
        return o.output.size() > s.size() && o.output.compare(o.output.size() - s.size(), s.size(), s) == 0;
    };
    const bool json = endsWith(".json") || endsWith(".jsonl");
    const bool csv = endsWith(".csv");
    // For --output run.csv with the default format this becomes "csv" while text is in use, and
    // the warning follows; with --format csv the names agree and the result is empty.
    const char* named = json ? "json" : csv ? "csv" : nullptr;
    if (!named) return {};
    const OutputFormat wanted = json ? OutputFormat::Json : OutputFormat::Csv;
    if (o.format == wanted) return {};
    const char* inUse = o.format == OutputFormat::Text ? "text" : o.format == OutputFormat::Csv ? "csv" : "json";
    return std::string("warning: --output ") + o.output + ": records are written as " + inUse +
           " (the format in use); --format " + named + " (format=" + named + " in a configuration) writes " +
           (json ? "JSON" : "CSV");
}

}  // namespace

// Goes over argv once to collect, reads the file, applies the pairs, then checks them. Errors are
// gathered and returned, not thrown; the options are complete only when the error list is empty.
ParseResult ParseCommandLine(int argc, const char* const* argv, const CommandSpecs& commands) {
    ParseResult result;
    std::vector<std::string>& errors = result.errors;
    CliOptions& o = result.options;
    // Holds the typed options alone. They are kept apart from the file's because the file is named
    // by one of them and has to be applied first.
    Pairs given;
    std::vector<std::string> unknown;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Anything without two leading dashes is positional, a lone "--" included. The first
        // becomes the command and the rest its arguments, so options may stand before or after the
        // command.
        if (a.rfind("--", 0) != 0 || a.size() == 2) {
            if (o.command.empty()) o.command = a;
            else o.args.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        const auto eq = name.find('=');
        // Cut at the first equals sign: --topic-prefix=a=b gives the value "a=b".
        if (eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionRow* row = Find(name);
        if (!row) {
            // Held back, because the command may still follow and the suggestion should come from
            // the options that command takes.
            unknown.push_back(name);
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (row->hasValue) {
            if (i + 1 >= argc) {
                errors.push_back("--" + name + ": a value is needed");
                continue;
            }
            // The next argument is taken whatever it looks like, so a negative number after
            // --offset works; the increment keeps it from being read again as a positional.
            value = argv[++i];
        }
        given.push_back({name, value, {}});
    }
    // Looked up ahead of the apply loop, since the file's pairs must go before the typed ones. The
    // last --config wins, and a file cannot name another one.
    for (const Given& g : given) {
        if (g.name == "config") o.config = g.value;
    }
    const CommandSpec* command = FindIn(commands, o.command);
    // Said once the command is known, so that the help named is its own.
    for (const std::string& name : unknown) {
        const std::string nearest = NearestName(name, OptionNames(command));
        errors.push_back("unknown option " + Quoted("--" + name) +
                         (nearest.empty() ? std::string() : "; did you mean --" + nearest + "?") + " (try ph-sensor-cli " +
                         (command ? o.command + " " : std::string()) + "--help)");
    }
    if (command) {
        // Typed options are held to what the command takes, while keys from the file are dropped
        // silently further down: one was meant for this run, the other may serve another command.
        for (const auto& g : given) {
            if (!TakesOption(*command, g.name)) {
                errors.push_back("--" + g.name + ": not an option of " + o.command + " (see ph-sensor-cli " +
                                 o.command + " --help)");
            }
        }
    }
    Pairs all;
    if (!o.config.empty()) {
        Pairs fromFile;
        ReadConfig(o.config, fromFile, errors);
        // One file serves every command on that line (the logger's, for
        // a quick read): a command skips the keys it does not take.
        for (auto& kv : fromFile) {
            // With no known command there is no list to filter by, so all keys are kept and their
            // values still checked.
            if (!command || TakesOption(*command, kv.name)) all.push_back(std::move(kv));
        }
    }
    // File first, command line second: with baud=4800 in the file and --baud 19200 typed, the
    // later assignment leaves 19200.
    all.insert(all.end(), given.begin(), given.end());
    for (const Given& g : all) {
        // A bad value in the file is an error even when a typed option later replaces it, because
        // each pair is applied in turn.
        std::string e = Find(g.name)->apply(o, g.value);
        if (!e.empty()) errors.push_back(g.where.empty() ? e : "--config: " + g.where + ": " + e);
    }
    // From here each check runs only while no error has been found. After a refused value its
    // field still holds the default, and checking that would report problems the user did not
    // cause.
    if (errors.empty()) Validate(o, commands, errors);
    if (errors.empty() && !o.help) ValidateBroker(o, all, errors);
    if (errors.empty() && !o.help) ValidateHttp(o, all, errors);
    if (errors.empty() && !o.help) ValidateAlarm(o, all, errors);
    // Must come before ValidateNetworkPort, which reads both. They count options from the file as
    // well as typed ones.
    o.baudGiven = WasGiven(all, "baud");
    o.rs485Given = WasGiven(all, "rs485");
    if (errors.empty() && !o.help) ValidateNetworkPort(o, errors);
    if (errors.empty() && !o.help) ValidateGateway(o, all, errors);
    // Warnings are left for a run that will really start; they do not add an error and so do not
    // stop it.
    if (errors.empty() && !o.help) {
        std::string w = FormatNameWarning(o);
        if (!w.empty()) result.warnings.push_back(std::move(w));
    }
    return result;
}

// A known command gets its own synopsis and options; an empty or unknown name gets the list of
// commands.
std::string UsageText(const std::string& command, const CommandSpecs& commands) {
    const auto optionLine = [](const OptionRow& r) { return std::string("  --") + r.name + " " + r.help + "\n"; };
    // Also nullptr for an empty command, which is how a plain --help arrives at the general text.
    const CommandSpec* only = FindIn(commands, command);
    if (!only) {
        std::string out = "usage: ph-sensor-cli COMMAND [ARGS] [options]\ncommands:\n";
        // The longest name sets the column, with two blanks after it: when that name has 12
        // letters, "read" is followed by 10 blanks.
        std::size_t width = 0;
        for (const CommandSpec& c : commands) width = std::max(width, std::string(c.name).size());
        for (const CommandSpec& c : commands) {
            out += std::string("  ") + c.name + std::string(width + 2 - std::string(c.name).size(), ' ') + c.help + "\n";
        }
        out += "options of every command:\n";
        for (const char* name : kEveryCommand) out += optionLine(*Find(name));
        out += "'ph-sensor-cli COMMAND --help' lists the options that command takes.\n";
        return out;
    }
    std::string out = std::string("usage: ph-sensor-cli ") + only->synopsis + " [options]\n  " + only->help +
                      "\noptions (before or after the command):\n";
    // Walks the table and not the command's own list, so options appear in the same order for each
    // command, with the shared ones among them.
    for (const OptionRow& r : Rows()) {
        if (TakesOption(*only, r.name)) out += optionLine(r);
    }
    return out;
}

}  // namespace ph::cli
