#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ph::test {

// A tiny tmpfs that only this test sees. A child process enters a mount
// namespace of its own and mounts it over an empty folder; the test
// reaches it through /proc/CHILD/root, so nothing is mounted where the
// rest of the machine looks, and the mount goes away with the child
// however the test ends. Needs the right to mount (root, or CAP_SYS_ADMIN).
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::size_t bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool ok() const { return child_ > 0 && error_.empty(); }
    // Why it could not be mounted.
    const std::string& error() const { return error_; }
    // The mounted folder as this process reaches it.
    const std::string& path() const { return path_; }
    // Fills what is left of it with a file of that name; true once a
    // write has failed for want of space.
    bool fill(const std::string& name) const;
    // The same filesystem, read-only from now on.
    bool remountReadOnly();

private:
    bool ask(char command);

    std::string folder_;
    std::string path_;
    std::string error_;
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// The test command sets CI=true: there a test that cannot run must fail,
// not skip.
bool InCi();

}  // namespace ph::test
