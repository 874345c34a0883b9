#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A sensor line reached through the network instead of a local device:
//   rtu-over-tcp://HOST:PORT   the RTU frames, check included, byte for byte
//   tcp://HOST[:PORT]          MODBUS TCP (an MBAP header, no check), port 502
// An IPv6 address goes in brackets: tcp://[::1]:1502.
namespace ph {

enum class LineScheme { RtuOverTcp, ModbusTcp };

struct LineUrl {
    LineScheme scheme = LineScheme::ModbusTcp;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};

constexpr std::uint16_t kModbusTcpPort = 502;

// True when the text starts with one of the two schemes: it names a
// network line (well formed or not), never a device.
bool LooksLikeLineUrl(const std::string& text);

struct LineUrlParse {
    std::optional<LineUrl> url;
    std::string error;  // why not, naming the text, when url is empty
};
LineUrlParse ParseLineUrl(const std::string& text);

// The URL written back in its usual form (brackets around IPv6).
std::string LineUrlText(const LineUrl& url);

}  // namespace ph
