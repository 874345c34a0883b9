#pragma once

#include <string>

// Why a device that exists would not open: Qt SerialPort says "permission
// error" for a port in use, for a stale lock it may not remove and for a
// device we may not open alike. The lock file, the processes that hold
// the device and the system's own answer to an open tell them apart.
namespace ph {

enum class RefusedOpen {
    Busy,           // a process holds the lock or the device
    StaleLock,      // a lock file whose process is gone, which we may not remove
    ExclusiveLeft,  // exclusive mode is set, yet no process uses the device
    Permission,     // the account may not open the device
    Unknown,        // it opens now: the reason is gone or unknown
};

struct RefusedOpenReason {
    RefusedOpen kind = RefusedOpen::Unknown;
    // Follows "port NAME ": "is busy: in use by process 1234 (ph-sensor-cli)".
    std::string text;
};

// device: the resolved device path (see ResolveTarget); qtReason: what Qt
// said, kept for a refusal that has no other explanation.
RefusedOpenReason ExplainRefusedOpen(const std::string& device, const std::string& qtReason);

}  // namespace ph
