#include "link/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ph {

namespace {

// A lock file is a few short lines; anything longer is not one of ours.
constexpr std::size_t kMaxLockFile = 4096;

// Non-blocking and bounded: a FIFO or a device planted under the lock's
// name must not hang or flood the program.
std::optional<std::string> ReadSmall(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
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
    if (pid <= 0 || pid > INT_MAX) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    // Another account's process cannot be looked into: it counts as the
    // holder, as Qt counts it.
    if (n <= 0 || program.empty()) return true;
    std::string running(exe, static_cast<std::size_t>(n));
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
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

std::optional<LockFile> FindLockFile(const std::string& device) {
    const std::string name = LockFileName(device);
    for (const std::string& dir : LockFolders()) {
        LockFile lock;
        lock.path = dir + "/" + name;
        struct stat st {};
        const std::optional<std::string> text = ReadSmall(lock.path, st);
        if (!text) continue;
        lock.owner = st.st_uid;
        const std::size_t end = text->find('\n');
        lock.pid = std::strtol(text->substr(0, end).c_str(), nullptr, 10);
        if (end != std::string::npos) {
            const std::size_t next = text->find('\n', end + 1);
            lock.program = text->substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        }
        lock.alive = Runs(lock.pid, lock.program);
        return lock;
    }
    return std::nullopt;
}

std::string AccountName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace ph
