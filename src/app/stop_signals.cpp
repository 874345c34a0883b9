#include "app/stop_signals.h"

#include <QApplication>
#include <cerrno>
#include <cstring>

#include "process/signal_pipe.h"

namespace ph {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

StopSignals::StopSignals() {
    if (signal_pipe::ReadEnd() >= 0) {
        error_ = "installed twice";
        return;
    }
    if (!signal_pipe::Open()) {
        error_ = std::strerror(errno);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe::ReadEnd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onSignal(); });

    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        installed_[i] = signal_pipe::Catch(kStopSignals[i], &previous_[i]);
        if (!installed_[i] && error_.empty()) error_ = std::strerror(errno);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) {
        if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    signal_pipe::Close();
}

void StopSignals::onSignal() {
    signal_pipe::Drain();
    // As the operator's close: the window goes, and with it the loop. An
    // open message box runs a loop of its own; exit() ends that one too.
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

}  // namespace ph
