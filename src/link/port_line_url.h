#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ph {

// A COMn link in the settings folder whose target text is a network line
// URL (ln -s tcp://10.0.0.7:502 COM2) names that line; as a path the link
// dangles. The URL text as written, well formed or not; nothing when COMn
// is absent, not a link, or names a device.
std::optional<std::string> PortLineUrl(const std::string& settingsFolder, std::int16_t port);

}  // namespace ph
