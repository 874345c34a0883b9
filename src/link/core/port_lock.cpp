/*
 * Reads, judges and takes the lock files that keep two programs off one serial device. ReadLock
 * parses a file and asks Runs whether its process still holds it; FindLockFile uses this to report
 * a lock, and HeldLock::take uses it to decide between giving up and clearing a stale one.
 * Creating the file exclusively is what wins the lock, and the flock on it guards against removal
 * by others. A HeldLock keeps both until its destructor runs.
 */
#include "link/core/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ph {

namespace {

// A lock file is a few short lines; anything longer is not one of ours.
constexpr std::size_t kMaxLockFile = 4096;

// Non-blocking and bounded: a FIFO or a device planted under the lock's
// name must not hang or flood the program.
std::optional<std::string> ReadSmall(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Something that opens but is not a regular file gives empty text, not nullopt, so ReadLock
    // still reports a lock at that path, with pid 0 and not alive.
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[kMaxLockFile];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Runs(long pid, const std::string& program) {
    // kill treats zero and negative numbers as process groups, and a value above INT_MAX would
    // change in the cast to pid_t, so neither may get past here.
    if (pid <= 0 || pid > INT_MAX) return false;
    // Signal 0 delivers nothing and only tests for existence. Any error but ESRCH, such as EPERM
    // for another account's process, means that the process is there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    // Another account's process cannot be looked into: it counts as the
    // holder, as Qt counts it.
    if (n <= 0 || program.empty()) return true;
    std::string running(exe, static_cast<std::size_t>(n));
    // Linux adds this to the exe link once the program file is removed or replaced. Without
    // stripping it, a program upgraded while running would look like a different one and lose its
    // lock.
    const std::string deleted = " (deleted)";
    if (running.size() > deleted.size() && running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0)
        running.erase(running.size() - deleted.size());
    return BaseName(running) == BaseName(program);
}

}  // namespace

std::vector<std::string> LockFolders() {
    std::vector<std::string> dirs{"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                                  "/var/tmp",  "/var/lock/lockdev", "/run/lock"};
    if (const char* t = std::getenv("TMPDIR"); t && *t) dirs.emplace_back(t);
    return dirs;
}

std::string LockFileName(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    // A path outside /dev keeps its leading slash, so /tmp/x becomes LCK.._tmp_x.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

namespace {

std::optional<LockFile> ReadLock(const std::string& path) {
    LockFile lock;
    lock.path = path;
    struct stat st {};
    const std::optional<std::string> text = ReadSmall(lock.path, st);
    if (!text) return std::nullopt;
    lock.owner = st.st_uid;
    const std::size_t end = text->find('\n');
    // Text without a leading number gives 0, which Runs rejects, so an empty or garbled file
    // counts as stale.
    lock.pid = std::strtol(text->substr(0, end).c_str(), nullptr, 10);
    if (end != std::string::npos) {
        const std::size_t next = text->find('\n', end + 1);
        // For "1234\nph-sensor-cli\nhost\n", end is 4 and next is 18, so 13 characters from
        // position 5 are the program. A file with only the pid line leaves the program empty, and
        // Runs then goes by the process alone.
        lock.program = text->substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
    }
    lock.alive = Runs(lock.pid, lock.program);
    return lock;
}

}  // namespace

std::optional<LockFile> FindLockFile(const std::string& device) {
    const std::string name = LockFileName(device);
    for (const std::string& dir : LockFolders()) {
        if (auto lock = ReadLock(dir + "/" + name)) return lock;
    }
    return std::nullopt;
}

std::string StaleLockText(const LockFile& lock) {
    return "is locked by a stale lock file " + lock.path + " of account '" + AccountName(lock.owner) +
           "', whose process " + std::to_string(lock.pid) + " is gone; remove it with: " +
           (lock.owner == ::geteuid() ? "rm " : "sudo rm ") + lock.path;
}

HeldLock::~HeldLock() {
    // Without a descriptor the lock was never won, and path_ may name another program's file,
    // which must stay. When it is ours, the name goes before the descriptor closes, so the flock
    // covers the file until it is unlinked.
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

std::string LockPathFor(const std::string& device) {
    const std::string name = LockFileName(device);
    for (const std::string& dir : LockFolders()) {
        const std::string path = dir + "/" + name;
        // An existing lock file is enough even in a folder that cannot be written: take must then
        // meet that lock instead of making a second one further down the list.
        if (::access(dir.c_str(), R_OK) == 0 && (::access(path.c_str(), F_OK) == 0 || ::access(dir.c_str(), W_OK) == 0))
            return path;
    }
    return {};
}

bool HeldLock::take(const std::string& device, const std::string& program, std::string& error) {
    path_ = LockPathFor(device);
    if (path_.empty()) {
        error = "has no lock folder this account may write";
        return false;
    }
    // Each round that clears a stale file, or finds it already gone, goes back to the exclusive
    // create. Another program may win that race, so the attempts are limited.
    for (int tries = 0; tries < 3; ++tries) {
        // O_EXCL makes the test and the creation one step, so just one of two competing programs
        // succeeds. Mode 0644 lets other accounts read who holds the device.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            const std::string text = std::to_string(::getpid()) + "\n" + program + "\n" + host + "\n";
            const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                            ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (ok) {
                fd_ = fd;
                return true;
            }
            // The message is built before unlink and close, which could change errno.
            error = "cannot write its lock file " + path_ + ": " + std::strerror(errno);
            ::unlink(path_.c_str());
            ::close(fd);
            return false;
        }
        if (errno != EEXIST) {
            error = "cannot make its lock file " + path_ + ": " + std::strerror(errno);
            return false;
        }
        const std::optional<LockFile> held = ReadLock(path_);
        if (held && held->alive) {
            error = "is busy: in use by process " + std::to_string(held->pid) + " (" + BaseName(held->program) + ")";
            return false;
        }
        // Stale: removed as Qt removes one, unless its owner still holds
        // its flock.
        const int stale = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        // The order matters: the file is unlinked only after its flock was won, so a lock whose
        // holder still keeps the flock is left alone.
        const bool removed = stale >= 0 && ::flock(stale, LOCK_EX | LOCK_NB) == 0 && ::unlink(path_.c_str()) == 0;
        if (stale >= 0) ::close(stale);
        // When the file could not be read, held is empty and there is nothing to describe; the
        // loop tries again and ends in the general error below.
        if (!removed && held) {
            error = StaleLockText(*held);
            return false;
        }
    }
    error = "cannot take its lock file " + path_;
    return false;
}

std::string AccountName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // getpwuid_r returns 0 with a null result for an unknown uid, hence both tests. The name
    // points into buf and is copied into the returned string.
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace ph
