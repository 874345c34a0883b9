#include "link/port_line_url.h"

#include <limits.h>
#include <unistd.h>

#include "link/line_url.h"

namespace ph {

std::optional<std::string> PortLineUrl(const std::string& settingsFolder, std::int16_t port) {
    const std::string link = settingsFolder + "/COM" + std::to_string(port);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A target that fills the buffer may be cut short: no URL is that long.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    std::string text(target, static_cast<std::size_t>(n));
    if (!LooksLikeLineUrl(text)) return std::nullopt;
    return text;
}

}  // namespace ph
