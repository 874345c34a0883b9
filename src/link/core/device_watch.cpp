#include "link/core/device_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ph::link {

namespace {

// Creation, renaming in, a changed mode or owner (udev sets the group
// after the node appears), and a watched folder that goes away.
constexpr std::uint32_t kMask =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Base(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a link names, relative targets taken from the link's folder.
std::string LinkTarget(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string t(buf, static_cast<std::size_t>(n));
    return t[0] == '/' ? t : Folder(path) + "/" + t;
}

}  // namespace

DeviceWatch::~DeviceWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool DeviceWatch::watch(const std::string& path) {
    path_ = path;
    if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    arm();
    return true;
}

// Adds a watch on the folder, or on its nearest ancestor that exists; the
// names on the way down are the ones whose arrival matters.
void DeviceWatch::arm(const std::string& folder) {
    std::string f = folder;
    while (true) {
        if (::inotify_add_watch(fd_, f.c_str(), kMask) >= 0) return;
        if (f == "/" || f == ".") return;
        names_.insert(Base(f));
        f = Folder(f);
    }
}

void DeviceWatch::arm() {
    names_.clear();
    names_.insert(Base(path_));
    arm(Folder(path_));
    // A link keeps its text while its device is away; remember the last
    // target so that a link that went too still leads to its folder.
    const std::string t = LinkTarget(path_);
    if (!t.empty()) target_ = t;
    if (!target_.empty()) {
        names_.insert(Base(target_));
        arm(Folder(target_));
    }
}

bool DeviceWatch::takeEvents() {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    bool concerns = false;
    bool rearm = false;
    while (true) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                rearm = true;
                concerns = true;
                continue;
            }
            if (e->len > 0 && names_.count(e->name)) {
                concerns = true;
                rearm = true;
            }
        }
    }
    if (rearm) arm();
    return concerns;
}

}  // namespace ph::link
