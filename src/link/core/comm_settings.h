#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ph {

// The remembered link: port number (1 is COM1) and baud rate.
struct CommSettings {
    std::int16_t port = 0;
    std::int16_t rate = 0;
    bool operator==(const CommSettings& o) const { return port == o.port && rate == o.rate; }
};

// comm.set holds one line "port,rate" and CR LF. Spaces before a number
// are skipped; a comma or line end ends it. Anything that is not two
// plain numbers fitting 16 bits gives nothing.
std::optional<CommSettings> ParseCommSet(std::string_view content);

// The exact content the save writes: 4,19200 then CR LF.
std::string FormatCommSet(const CommSettings& s);

// The component's settings text for a rate: "9600,N,8,1".
std::string SettingsText(std::int16_t rate);

}  // namespace ph
