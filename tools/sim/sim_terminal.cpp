#include "sim/sim_terminal.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ph::sim {

namespace {

bool MakeRaw(int fd, std::optional<long> baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (baud) {
        // Only the common rates; anything else keeps what the line has.
        static const std::pair<long, speed_t> kRates[] = {
            {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
            {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
            {230400, B230400}, {460800, B460800}, {921600, B921600},
        };
        for (const auto& [rate, code] : kRates) {
            if (rate == *baud) {
                ::cfsetispeed(&t, code);
                ::cfsetospeed(&t, code);
            }
        }
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<Terminal> Terminal::OpenPty(std::string& error) {
    std::unique_ptr<Terminal> t(new Terminal);
    t->fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t->fd_ < 0 || ::grantpt(t->fd_) != 0 || ::unlockpt(t->fd_) != 0) {
        error = Reason("cannot open a pseudo-terminal");
        return nullptr;
    }
    const char* name = ::ptsname(t->fd_);
    if (!name) {
        error = Reason("ptsname");
        return nullptr;
    }
    t->path_ = name;
    // Holding a slave descriptor keeps the master alive while the tool
    // closes and reopens its side, and fixes raw mode for the next open.
    t->hold_ = ::open(t->path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t->hold_ < 0) {
        error = Reason("cannot open " + t->path_);
        return nullptr;
    }
    if (!MakeRaw(t->hold_, std::nullopt)) {
        error = Reason("cannot set " + t->path_ + " to raw mode");
        return nullptr;
    }
    // Watched from before anyone is told the line's name, so every
    // client's open is seen.
    t->watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (t->watch_ < 0 || ::inotify_add_watch(t->watch_, t->path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = Reason("cannot watch " + t->path_ + " for its clients");
        return nullptr;
    }
    return t;
}

std::unique_ptr<Terminal> Terminal::OpenTty(const std::string& path, long baud, std::string& error) {
    std::unique_ptr<Terminal> t(new Terminal);
    t->path_ = path;
    t->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t->fd_ < 0) {
        error = Reason("cannot open " + path);
        return nullptr;
    }
    if (!MakeRaw(t->fd_, baud)) {
        error = Reason("cannot set " + path + " to raw mode");
        return nullptr;
    }
    return t;
}

Terminal::~Terminal() {
    for (int fd : {fd_, hold_, watch_})
        if (fd >= 0) ::close(fd);
}

bool Terminal::drained() const {
    if (hold_ < 0) return true;
    int waiting = 0;
    return ::ioctl(hold_, FIONREAD, &waiting) != 0 || waiting == 0;
}

// The exclusive mode a client sets lives in the pty, which our master
// keeps alive, so its last close never clears it as it would on a real
// port: a client killed before it could clear it itself would lock every
// later non-root client out. The opens and closes of the slave other than
// our own tell when the last client is gone; then the mode is cleared, as
// a real port's driver does on the last close.
void Terminal::noteClients() {
    if (watch_ < 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & IN_OPEN) ++clients_;
            if ((e->mask & IN_CLOSE) && clients_ > 0) --clients_;
            // Lost events leave the count unknown; only a client that is
            // surely gone may lose its exclusive mode, so the next close is
            // taken as the last one.
            if (e->mask & IN_Q_OVERFLOW) clients_ = 1;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (clients_ == 0) ::ioctl(hold_, TIOCNXCL);
}

}  // namespace ph::sim
