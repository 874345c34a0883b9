/*
 * Forks a helper that mounts a size-limited tmpfs in a mount namespace of its own and then stays
 * alive to hold it. Two pipes join the processes: one-byte commands go down, one-byte answers come
 * up, zero for success and otherwise the errno value. The constructor waits for the first answer,
 * so a mount that failed is known before any test uses the folder. The destructor closes the
 * command pipe, which ends the helper and its namespace.
 */
#include "support/private_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ph::test {

namespace {

// The child only makes system calls between fork and exit: the test
// process has threads, and nothing else is safe there.
[[noreturn]] void RunChild(const char* folder, const char* options, int commands, int replies) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto reply = [replies](int error) {
        const char byte = static_cast<char>(error);
        if (::write(replies, &byte, 1) != 1) ::_exit(1);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder, "tmpfs", 0, options) != 0) {
        // The conditions above stop at the first failure, so errno still belongs to the step that
        // failed.
        reply(errno);
        ::_exit(0);
    }
    reply(0);
    char command = 0;
    // Read returns 0 once the parent closes its end or dies, and the child then leaves. This works
    // because the child closed its own copy of that write end after the fork.
    while (::read(commands, &command, 1) == 1) {
        if (command == 'r')
            reply(::mount("none", folder, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0 : errno);
    }
    ::_exit(0);
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(std::size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ph-tmpfs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    folder_ = tmpl;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        RunChild(folder_.c_str(), options.c_str(), down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    if (child_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    char status = 0;
    if (::read(fromChild_, &status, 1) != 1) {
        error_ = "the mounting child died";
    } else if (status != 0) {
        error_ = std::string("unshare or mount: ") + std::strerror(status);
    }
    // With child 4321 and folder /tmp/ph-tmpfs-abc123 this is /proc/4321/root/tmp/ph-tmpfs-abc123.
    // It is set even when the mount failed, so check ok() before using it.
    path_ = "/proc/" + std::to_string(child_) + "/root" + folder_;
}

PrivateTmpfs::~PrivateTmpfs() {
    // Closing the command pipe has to come before waitpid, since it is what makes the child exit.
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool PrivateTmpfs::ask(char command) {
    char status = 0;
    if (::write(toChild_, &command, 1) != 1 || ::read(fromChild_, &status, 1) != 1) return false;
    return status == 0;
}

bool PrivateTmpfs::remountReadOnly() { return ok() && ask('r'); }

bool PrivateTmpfs::fill(const std::string& name) const {
    const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(512, 'x');
    ssize_t n = 0;
    // Down to single bytes, so not even a partial page is left over.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        // Each size is written until it no longer fits, then halved: 512, 256, and so on to 1.
        // ENOSPC only moves on to the next size; another error ends the filling and gives false.
        while ((n = ::write(fd, block.data(), size)) > 0) {
        }
        if (n < 0 && errno != ENOSPC) break;
    }
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

bool InCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace ph::test
