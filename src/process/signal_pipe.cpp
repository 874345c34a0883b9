/*
 * Turns signals into bytes on one process-wide pipe: handlers and other threads post to its write
 * end, and a loop drains the read end; Open has to come before Catch, because a byte posted
 * without a pipe is dropped.
 */
#include "process/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ph::signal_pipe {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    // The write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    Post(static_cast<char>(sig));
    errno = saved;
}

}  // namespace

bool Open() {
    if (gPipe[0] >= 0) return true;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    gPipe[0] = gPipe[1] = -1;
    return false;
}

bool Catch(int sig, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' calls go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    return ::sigaction(sig, &action, previous) == 0;
}

void Post(char byte) {
    // Non-blocking: a full pipe already holds something to react to.
    if (gPipe[1] < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

int ReadEnd() { return gPipe[0]; }

std::string Drain() {
    std::string bytes;
    if (gPipe[0] < 0) return bytes;
    // With O_NONBLOCK, reading an emptied pipe returns -1, which ends the loop.
    char buf[64];
    ssize_t n;
    while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

void Close() {
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace ph::signal_pipe
