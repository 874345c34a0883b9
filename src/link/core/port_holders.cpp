/*
 * Scans /proc for the processes whose descriptors lead to a device. FindHolders walks the numeric
 * folders, follows the descriptor links of each process it may look into and sorts that process
 * into servers or users; PtyIndex decides beforehand whether pseudo-terminal masters are looked
 * for at all. The answer is a snapshot: processes may start, exit or close descriptors while the
 * scan runs, and nothing is kept between calls.
 */
#include "link/core/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ph {

namespace {

constexpr std::size_t kMaxSmallFile = 4096;

// /proc files are small; bounded and non-blocking all the same.
std::string ReadProcFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[kMaxSmallFile];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // A failed read and an empty file both give the empty string, as a failed open does, so a
    // process that exits mid-scan simply yields no text.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string CommandName(pid_t pid) {
    std::string name = ReadProcFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

// Masters share the multiplexer's name whichever terminal they serve, so the link alone cannot
// tell them apart; the number comes from fdinfo through ServedIndex.
bool IsPtyMaster(const std::string& target) { return target == "/dev/ptmx" || target == "/dev/pts/ptmx"; }

// The pseudo-terminal a master descriptor serves ("tty-index:" in fdinfo).
int ServedIndex(const std::string& fdinfo) {
    const std::string key = "tty-index:";
    const std::size_t at = fdinfo.find(key);
    if (at == std::string::npos) return -1;
    return static_cast<int>(std::strtol(fdinfo.c_str() + at + key.size(), nullptr, 10));
}

void AddOnce(std::vector<Holder>& to, pid_t pid) {
    if (std::none_of(to.begin(), to.end(), [pid](const Holder& h) { return h.pid == pid; }))
        to.push_back({pid, CommandName(pid)});
}

}  // namespace

int PtyIndex(const std::string& device) {
    const std::string prefix = "/dev/pts/";
    if (device.rfind(prefix, 0) != 0 || device.size() == prefix.size()) return -1;
    int n = 0;
    for (std::size_t i = prefix.size(); i < device.size(); ++i) {
        // The bound is tested before the multiplication: n is at most 1000000 when a digit is
        // added, so the result is at most 10000009 and cannot overflow an int.
        if (!std::isdigit(static_cast<unsigned char>(device[i])) || n > 1000000) return -1;
        n = n * 10 + (device[i] - '0');
    }
    return n;
}

DeviceHolders FindHolders(const std::string& device) {
    DeviceHolders found;
    struct stat dev {};
    if (::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return found;
    const int index = PtyIndex(device);
    std::vector<pid_t> users;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Entries such as "self" or "." stop strtol before the end of the name and are skipped;
        // only wholly numeric names are processes.
        if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        DIR* fds = ::opendir((base + "/fd").c_str());
        // A process that exits between the listing and this call is counted here too, not just one
        // that belongs to another account.
        if (!fds) {
            ++found.unreadable;
            continue;
        }
        bool holds = false;
        bool serves = false;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            const std::string fd = base + "/fd/" + f->d_name;
            char target[256];
            const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0 || target[0] != '/') continue;
            const std::string text(target, static_cast<std::size_t>(n));
            if (index >= 0 && IsPtyMaster(text)) {
                serves = serves || ServedIndex(ReadProcFile(base + "/fdinfo/" + f->d_name)) == index;
                continue;
            }
            // Only device nodes are looked at: stat on a FIFO or socket
            // link is harmless, but there is no need to.
            if (text.rfind("/dev/", 0) != 0) continue;
            struct stat st {};
            // stat follows the link to the node the process has open, and comparing device numbers
            // finds it even when it was opened under another name.
            if (::stat(fd.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) holds = true;
        }
        ::closedir(fds);
        if (serves) AddOnce(found.servers, static_cast<pid_t>(pid));
        else if (holds) AddOnce(found.users, static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

}  // namespace ph
