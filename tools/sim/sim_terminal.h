#pragma once

#include <memory>
#include <optional>
#include <string>

// The simulator's serial line: a new pseudo-terminal, or a tty it is
// given, in raw mode. It owns its descriptors.
namespace ph::sim {

class Terminal {
public:
    // A new pseudo-terminal whose slave side the tool opens. Null with the
    // reason in error when the system gives none.
    static std::unique_ptr<Terminal> OpenPty(std::string& error);
    // An existing tty, set to raw mode at baud.
    static std::unique_ptr<Terminal> OpenTty(const std::string& path, long baud, std::string& error);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The descriptor the simulator reads requests from and writes replies to.
    int fd() const { return fd_; }
    // Readable when a client opened or closed the pty's slave; -1 for a tty.
    int watchFd() const { return watch_; }
    // The path the tool opens.
    const std::string& path() const { return path_; }
    bool isPty() const { return hold_ >= 0; }

    // A read of EIO or a hang-up is the end only on a given tty: a pty's
    // master sees it while no client has the slave open, and serves the next.
    bool hangupIsFinal() const { return !isPty(); }
    // The last reply has been taken off the line by the tool.
    bool drained() const;
    // Takes the client opens and closes the watch reported.
    void noteClients();

private:
    Terminal() = default;

    int fd_ = -1;
    int hold_ = -1;
    int watch_ = -1;
    long clients_ = 0;  // opens of the slave by others, less their closes
    std::string path_;
};

}  // namespace ph::sim
