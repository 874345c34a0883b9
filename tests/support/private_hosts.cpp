/*
 * Builds a temporary file with the wanted text and, once this thread has a mount namespace of its
 * own, binds the file over /etc/hosts there.
 */
#include "support/private_hosts.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ph::test {

std::string UsePrivateHosts(const std::string& content) {
    char path[] = "/tmp/ph-hosts-XXXXXX";
    // mkstemp creates the file with mode 0600; it is widened to 0644 below so that programs under
    // other accounts can read it as /etc/hosts.
    const int fd = ::mkstemp(path);
    if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::fchmod(fd, 0644);
    ::close(fd);
    std::string why;
    // The order matters: the mounts are made private before the bind, or it could spread back to
    // the namespace this thread came from. The first step that fails skips the rest.
    if (!written) {
        why = "cannot write the hosts file";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare: ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    } else if (::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("mount --bind over /etc/hosts: ") + std::strerror(errno);
    }
    // The mount keeps the file's contents; its name is not needed.
    ::unlink(path);
    return why;
}

}  // namespace ph::test
