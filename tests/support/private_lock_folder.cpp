#include "support/private_lock_folder.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ph::test {

std::string LockFolder() {
    char real[PATH_MAX];
    return ::realpath("/var/lock", real) ? real : "/var/lock";
}

std::string UsePrivateLockFolder() {
    // Only this thread moves, and the children it forks; a test runs on
    // the main thread, and its programs are started from there.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    const std::string folder = LockFolder();
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=1777") != 0)
        return "mount tmpfs on " + folder + ": " + std::strerror(errno);
    return {};
}

}  // namespace ph::test
