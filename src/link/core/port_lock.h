#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The lock file a serial device is held under. Qt SerialPort (the window
// and the command-line tool) and the other serial programs of the machine
// keep "LCK.." and the device's path below /dev, '/' made '_'
// (LCK..ttyUSB0, LCK..pts_6), in the first usable lock folder. Root is
// not stopped by a terminal's exclusive mode, so between our programs
// this file is what refuses a second opener.
namespace ph {

// The folders Qt SerialPort tries, in its order; TMPDIR (its temporary
// location) last when it is set.
std::vector<std::string> LockFolders();

// "LCK..pts_6" for /dev/pts/6.
std::string LockFileName(const std::string& device);

// Where Qt SerialPort puts the device's lock: in the first readable lock
// folder that has it or may be written. Empty when there is none.
std::string LockPathFor(const std::string& device);

struct LockFile {
    std::string path;
    long pid = 0;            // the holder it names
    std::string program;     // the program name it records
    uid_t owner = 0;         // the account the file belongs to
    bool alive = false;      // that process still runs that program
};

// The device's lock file, in the first lock folder that has one, or
// nothing. A process counts as alive the way Qt judges it: it exists, and
// when its program can be seen, it is the one the file names (a reused
// number does not hold the lock).
std::optional<LockFile> FindLockFile(const std::string& device);

// Follows "port NAME ": the stale lock named with its file, account and
// process, and how to remove it.
std::string StaleLockText(const LockFile& lock);

// The account's name, or "uid N" when it has none.
std::string AccountName(uid_t uid);

// The device's lock file held the way Qt SerialPort holds it (created
// exclusively, "PID\nPROGRAM\nHOST\n", flock'ed while held), for a program
// of ours that opens a device without Qt. Removed when it goes.
class HeldLock {
public:
    HeldLock() = default;
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // False with the reason ("in use by process 1234 (ph-sensor-tool)")
    // when another process holds it or the lock cannot be made. A stale
    // lock is removed first when it may be.
    bool take(const std::string& device, const std::string& program, std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace ph
