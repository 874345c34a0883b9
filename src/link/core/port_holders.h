#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Who has a device open, as far as this account can see: the processes
// under /proc whose descriptors lead to it. Another account's process
// cannot be looked into (unless we are root); the count of those says
// how far the answer can be trusted.
namespace ph {

struct Holder {
    pid_t pid = 0;
    std::string program;  // its command name
};

struct DeviceHolders {
    // Processes with the device open, the one asking left out.
    std::vector<Holder> users;
    // For a pseudo-terminal: the processes that hold its other side (the
    // program serving it). They are not counted among the users even when
    // they keep a descriptor of this side too.
    std::vector<Holder> servers;
    // Processes whose descriptors could not be read.
    int unreadable = 0;
};

DeviceHolders FindHolders(const std::string& device);

// "/dev/pts/6" -> 6; -1 for anything that is not a pseudo-terminal.
int PtyIndex(const std::string& device);

}  // namespace ph
