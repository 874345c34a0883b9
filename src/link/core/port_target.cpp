/*
 * Turns a port name into either a network address or a fully resolved device path. ResolveTarget
 * tests the name itself, then the text of a link, and only then asks the file system.
 */
#include "link/core/port_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "link/core/device_path.h"

namespace ph {

bool IsNetworkAddress(const std::string& text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

PortTarget ResolveTarget(const std::string& name) {
    if (IsNetworkAddress(name)) return {PortTarget::Kind::Network, name, 0};
    struct stat st {};
    // This must come before realpath, which would take an address in a link for a missing file
    // path. Only the first link's text is examined.
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char text[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), text, sizeof text - 1);
        if (n > 0) {
            const std::string target(text, static_cast<std::size_t>(n));
            if (IsNetworkAddress(target)) return {PortTarget::Kind::Network, target, 0};
        }
    }
    char real[PATH_MAX];
    if (!::realpath(name.c_str(), real)) return {PortTarget::Kind::Device, name, errno};
    return {PortTarget::Kind::Device, real, 0};
}

PortTarget ResolvePortTarget(const std::string& settingsFolder, std::int16_t port) {
    return ResolveTarget(ResolveDevicePath(settingsFolder, port));
}

}  // namespace ph
