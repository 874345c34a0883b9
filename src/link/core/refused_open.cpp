#include "link/core/refused_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/core/port_holders.h"
#include "link/core/port_lock.h"

namespace ph {

namespace {

std::string Process(const Holder& h) {
    return "process " + std::to_string(h.pid) + (h.program.empty() ? "" : " (" + h.program + ")");
}

// Exclusive mode refuses every opener but root; a normal close clears it.
// A program killed while it held the port cannot clear it, and a
// pseudo-terminal keeps the mode as long as the program serving it runs.
RefusedOpenReason ExclusiveMode(const std::string& device) {
    const DeviceHolders who = FindHolders(device);
    if (!who.users.empty()) return {RefusedOpen::Busy, "is busy: in use by " + Process(who.users.front())};
    std::string recover;
    if (PtyIndex(device) < 0) {
        recover = "unplug the adapter and plug it back in";
    } else if (who.servers.empty()) {
        recover = "restart the program that serves this pseudo-terminal";
    } else {
        recover = "restart the program that serves this pseudo-terminal, " + Process(who.servers.front());
    }
    const std::string unseen =
        who.unreadable > 0 ? " (`sudo fuser -v " + device + "` shows another account's process, if one holds it)"
                           : "";
    return {RefusedOpen::ExclusiveLeft,
            "is refused: exclusive mode is set on " + device + " but no process holds it open" + unseen +
                "; the program that used it last ended without clearing it (it was killed?); to recover, " +
                recover};
}

}  // namespace

RefusedOpenReason ExplainRefusedOpen(const std::string& device, const std::string& qtReason) {
    if (const auto lock = FindLockFile(device)) {
        if (lock->alive) {
            Holder h{static_cast<pid_t>(lock->pid), lock->program};
            const std::size_t slash = h.program.rfind('/');
            if (slash != std::string::npos) h.program.erase(0, slash + 1);
            return {RefusedOpen::Busy, "is busy: in use by " + Process(h)};
        }
        // Qt removes a stale lock it may remove; one that is still there
        // belongs to another account.
        return {RefusedOpen::StaleLock, StaleLockText(*lock)};
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int e = errno;
    if (fd >= 0) {
        ::close(fd);
        if (LockPathFor(device).empty()) {
            return {RefusedOpen::Permission, "cannot be locked: no lock folder (/var/lock or another) may be written "
                                             "by this account (" + qtReason + ")"};
        }
        return {RefusedOpen::Unknown, "is busy or locked: " + qtReason};
    }
    if (e == EBUSY) return ExclusiveMode(device);
    if (e == EACCES || e == EPERM) {
        return {RefusedOpen::Permission,
                std::string("is not permitted: ") + std::strerror(e) + " (is the account in the dialout group?)"};
    }
    return {RefusedOpen::Unknown, "cannot be opened: " + std::string(std::strerror(e))};
}

}  // namespace ph
