/*
 * Opens a pseudo-terminal, puts its line into raw mode and keeps both ends, so a test can play the
 * device while other code opens the slave by path. Bytes travel through the non-blocking master,
 * while line settings are read through the kept slave descriptor. closeMaster gives up both
 * descriptors, so settings read after it come back as the defaults. WaitFor lets Qt events run
 * until a condition holds.
 */
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "support/tty_speed.h"

namespace ph::test {

PtyPair::PtyPair() {
    int slave = -1;
    char name[256] = {};
    // On failure slave_ stays empty and master_ returns to -1, which is what ok() tests.
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    slave_ = name;
    // Raw mode stops echo, line-end translation and waiting for a newline, so binary frames pass
    // unchanged.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // Holding a slave descriptor keeps the master readable while the code
    // under test closes and reopens its side.
    keepSlave_ = slave;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (keepSlave_ >= 0) ::close(keepSlave_);
}

bool PtyPair::linkAs(const std::string& dir, int port) const {
    // A link left from before has to go first, since symlink fails when the path exists.
    const std::string link = dir + "/COM" + std::to_string(port);
    ::unlink(link.c_str());
    return ::symlink(slave_.c_str(), link.c_str()) == 0;
}

void PtyPair::write(const std::vector<unsigned char>& bytes) const {
    if (master_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        (void)n;
    }
}

std::vector<unsigned char> PtyPair::readAvailable() const {
    std::vector<unsigned char> out;
    unsigned char buf[512];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Both descriptors become -1, so the destructor can call this again without closing a number
// twice.
void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (keepSlave_ >= 0) ::close(keepSlave_);
    keepSlave_ = -1;
}

LineSettings PtyPair::lineSettings() const { return ReadLineSettings(keepSlave_); }

LineSettings ReadLineSettings(int fd) {
    LineSettings s;
    if (fd < 0) return s;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        switch (t.c_cflag & CSIZE) {
            case CS5: s.dataBits = 5; break;
            case CS6: s.dataBits = 6; break;
            case CS7: s.dataBits = 7; break;
            default: s.dataBits = 8; break;
        }
        s.parity = (t.c_cflag & PARENB) != 0;
        s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    }
    s.speed = TtyOutputSpeed(fd);
    return s;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(1000);
    }
    return true;
}

}  // namespace ph::test
