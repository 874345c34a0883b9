#include "link/core/device_path.h"

#include <sys/stat.h>

namespace ph {

std::string ResolveDevicePath(const std::string& settingsFolder, std::int16_t port) {
    const std::string link = settingsFolder + "/COM" + std::to_string(port);
    struct stat st {};
    // lstat: a dangling link still names the device the operator meant;
    // opening it then fails like a missing device.
    if (::lstat(link.c_str(), &st) == 0) return link;
    return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace ph
