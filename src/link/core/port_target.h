#pragma once

#include <cstdint>
#include <string>

namespace ph {

// What a port name leads to. A device is named by its own path, every
// link resolved, so that whichever name reached it (COMn, a by-id link,
// the device path) every program locks it under the same name. A link
// whose target is a network address is not a device: it is passed over
// as its text, never resolved or locked.
struct PortTarget {
    enum class Kind { Device, Network };
    Kind kind = Kind::Device;
    // Device: the device itself; when it cannot be resolved, the name as
    // given, with the system's reason in error. Network: the address text.
    std::string path;
    int error = 0;

    bool isDevice() const { return kind == Kind::Device; }
};

// "scheme://..." (rtu-over-tcp://HOST:PORT, tcp://HOST[:PORT]).
bool IsNetworkAddress(const std::string& text);

// A path, a link to one, or a network address.
PortTarget ResolveTarget(const std::string& name);

// Port n as the window and the command-line tool name it: the COMn in the
// settings folder, or /dev/ttyS<n-1> (see ResolveDevicePath).
PortTarget ResolvePortTarget(const std::string& settingsFolder, std::int16_t port);

}  // namespace ph
