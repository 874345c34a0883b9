#pragma once

#include <cstdint>
#include <string>

namespace ph {

// Port n is the device named by a file or link "COMn" in the settings
// folder (SettingsFolder()) when there is one (so COM3 can point at any
// tty or pseudo-terminal), otherwise /dev/ttyS<n-1>.
std::string ResolveDevicePath(const std::string& settingsFolder, std::int16_t port);

}  // namespace ph
