#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ph::test {

// Line settings of a tty as its driver holds them.
struct LineSettings {
    unsigned long speed = 0;
    int dataBits = 0;
    bool parity = false;
    bool twoStopBits = false;
};

// A pseudo-terminal pair: the test holds the master side, the code under
// test opens the slave through a COMn link in its program directory.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slave_; }
    // Creates dir/COMn pointing at the slave.
    bool linkAs(const std::string& dir, int port) const;
    void write(const std::vector<unsigned char>& bytes) const;
    // What the master has received so far (non-blocking).
    std::vector<unsigned char> readAvailable() const;
    void closeMaster();
    // The line settings the driver holds, read through the test's own
    // slave descriptor: a second open of the slave is refused (EBUSY) to
    // anyone but root while the code under test holds it in exclusive mode.
    LineSettings lineSettings() const;

private:
    int master_ = -1;
    int keepSlave_ = -1;
    std::string slave_;
};

// The same for any descriptor of a tty.
LineSettings ReadLineSettings(int ttyFd);

// Spins the event loop until done() or a generous deadline.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace ph::test
