#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstring>

namespace ph {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written only by the handler, read only by the event loop's thread.
int gPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Non-blocking: a full pipe already holds a stop.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (gPipe[0] >= 0) {
        error_ = "installed twice";
        return;
    }
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::strerror(errno);
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onSignal(); });

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' calls go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        installed_[i] = ::sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
        if (!installed_[i] && error_.empty()) error_ = std::strerror(errno);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) {
        if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void StopSignals::onSignal() {
    char bytes[16];
    while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
    // As the operator's close: the window goes, and with it the loop. An
    // open message box runs a loop of its own; exit() ends that one too.
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

}  // namespace ph
