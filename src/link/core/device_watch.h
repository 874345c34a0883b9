#pragma once

#include <set>
#include <string>

// Tells at once when a device that went away may be back: inotify on the
// folder of the path the operator gave (a COMn link, a by-id name) and on
// the folder of the device it leads to. A folder that is gone itself (by-id
// goes when the last adapter does) is watched through its nearest
// ancestor until it comes back.
namespace ph::link {

class DeviceWatch {
public:
    DeviceWatch() = default;
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Starts watching for path (and, while it is a link, what it names).
    // False with error() set when the system refuses.
    bool watch(const std::string& path);
    // Readable when something happened; -1 when not watching.
    int fd() const { return fd_; }
    // Reads what happened; true when it may concern the device. The
    // watches follow folders that came or went.
    bool takeEvents();
    const std::string& error() const { return error_; }

private:
    void arm();
    void arm(const std::string& folder);

    int fd_ = -1;
    std::string path_;
    std::string target_;        // the device the link last named
    std::set<std::string> names_;  // path components worth an event
    std::string error_;
};

}  // namespace ph::link
