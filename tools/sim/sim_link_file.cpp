#include "sim/sim_link_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/core/settings_folder.h"

namespace ph::sim {

namespace {

std::string Target(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Judged by what the link leads to, never by its text: a name such as
// /dev/pts/../ttyS0 is a real port. O_PATH opens nothing, so a device
// behind the link sees no open; its descriptor still tells the file's
// type and the filesystem it lives on.
bool DanglingOrPty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    struct stat st {};
    struct statfs fs {};
    const bool pty =
        ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::fstatfs(fd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
    ::close(fd);
    return pty;
}

}  // namespace

std::string LinkPath(const std::string& link, std::string& error) {
    if (link.find('/') != std::string::npos) return link;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        error = std::string("cannot find the simulator's own folder: ") + std::strerror(errno);
        return {};
    }
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    const std::string folder = ph::SettingsFolder(dir);
    if (const std::string reason = ph::EnsureFolder(folder); !reason.empty()) {
        error = "cannot create " + reason;
        return {};
    }
    return folder + "/" + link;
}

std::unique_ptr<LinkFile> LinkFile::Create(const std::string& path, const std::string& target, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = "refusing to replace " + path + ": it exists and is not a symbolic link";
            return nullptr;
        }
        // An operator's link to a real adapter is configuration, not
        // debris: only a dangling link or one to a pseudo-terminal (what a
        // killed simulator leaves) is taken over.
        if (!DanglingOrPty(path)) {
            error = "refusing to replace " + path + ": it points at " + Target(path) +
                    ", which is not a pseudo-terminal (remove it yourself if it is stale)";
            return nullptr;
        }
    }
    // A link left by a simulator that was killed is replaced; the rename
    // makes the switch atomic for a tool opening the port now.
    const std::string tmp = path + ".sim-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return nullptr;
    }
    return std::unique_ptr<LinkFile>(new LinkFile(path, target));
}

LinkFile::~LinkFile() {
    if (Target(path_) == target_) ::unlink(path_.c_str());
}

}  // namespace ph::sim
