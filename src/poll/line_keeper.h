#pragma once

#include <functional>
#include <string>

#include "process/quiet_reporter.h"
#include "link/line/line.h"

// Keeps the poll's line open: the first open, a lost line closed and
// reopened the moment its device may be back (the line watches for that
// where it can: a serial device through inotify), with timed tries from
// 1 s backing off to 30 s behind it for what no watch tells.
namespace ph::cli {

class LineKeeper {
public:
    // changed(open) is told when the port opens, is lost and comes back.
    LineKeeper(link::Line& line, std::function<void(bool)> changed);
    ~LineKeeper();
    LineKeeper(const LineKeeper&) = delete;
    LineKeeper& operator=(const LineKeeper&) = delete;

    // The first open: a missing device is waited for (true, said once);
    // any other failure is said and false.
    bool start();
    bool isOpen() const { return line_.isOpen(); }
    // An exchange found the line gone: closes it and waits for it.
    void lost();
    // The line is open but nothing answers on it (a network path that
    // died without a close): closes it, says why, and makes it again at
    // once; if that fails, as lost.
    void reconnect(const std::string& why);
    // Sleeps until t, a stop (false) or a wake (true, early); while the
    // line is closed it is reopened inside the sleep whenever it may be
    // back.
    bool sleepUntil(link::SteadyClock::time_point t);
    // What is held back, said now: before the poll's closing summary.
    void sayHeld() { reporter_.flush(); }

private:
    void tryOpen();
    void expectBack();

    link::Line& line_;
    std::function<void(bool)> changed_;
    QuietReporter reporter_;
    std::string lastCause_;
    bool saidBack_ = false;
    link::SteadyClock::time_point lastBack_{};
    link::SteadyClock::duration backoff_{};
    link::SteadyClock::time_point nextTry_{};
};

}  // namespace ph::cli
