#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/electrode.h"
#include "sim/sensor_bus.h"

// The simulator's command line as one value. Parsing never exits and never
// throws: it gives the options, a request for help, or the first error.
namespace ph::sim {

struct RegisterStart {
    int address = 0;  // 0: every sensor
    int reg = 0;
    std::uint16_t value = 0;
};

// Where a network listener binds; the host as given (a name, an IPv4
// address or a bracketless IPv6 address).
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

struct Options {
    std::vector<std::uint8_t> addresses{1};
    bool fixed = false;
    std::vector<RegisterStart> sets;
    std::vector<Mute> mutes;
    bool ignoreWrites = false;
    std::string link;
    std::string tty;
    long baud = 9600;
    std::string log;
    std::optional<std::uint32_t> seed;
    long delayMs = 0;
    std::map<std::uint8_t, long> delayAt;  // station -> ms more (--delay-at)
    long driftMs = 500;
    long pace = 0;
    long dropEvery = 0;
    long garbageEvery = 0;
    long corruptEvery = 0;
    long busyEvery = 0;
    bool split = false;
    long longReply = 0;
    long closeAfter = 0;
    std::vector<ListenAddress> listenRtu;  // RTU frames over TCP
    std::vector<ListenAddress> listenTcp;  // MODBUS TCP
    // The electrode model: off unless one of its options is given, so
    // the registers stay as they have always been.
    bool electrode = false;
    ElectrodeSettings electrodeSettings;
    std::string electrodeFile;  // watched; its lines change the settings
};

struct ParsedOptions {
    Options options;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the command line is good
};

// HOST:PORT, [IPV6]:PORT, :PORT or PORT; a host left out is 127.0.0.1,
// port 0 any free one. Empty, or what is wrong with the text.
std::string ParseListenAddress(const std::string& text, ListenAddress& out);

ParsedOptions ParseOptions(int argc, const char* const* argv);

extern const char* const kUsage;

}  // namespace ph::sim
