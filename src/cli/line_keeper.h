#pragma once

#include <functional>
#include <string>

#include "cli/master_link.h"
#include "cli/quiet_reporter.h"
#include "link/device_watch.h"

// Keeps the poll's line open: the first open, a lost port closed and
// reopened the moment its device comes back (inotify), with a timed
// back-off from 1 s to 30 s behind it for what no event tells.
namespace ph::cli {

class LineKeeper {
public:
    // changed(open) is told when the port opens, is lost and comes back.
    LineKeeper(MasterLink& link, std::string path, int baud, bool rs485, std::function<void(bool)> changed);

    // The first open: a missing device is waited for (true, said once);
    // any other failure is said and false.
    bool start();
    bool isOpen() const { return link_.isOpen(); }
    // An exchange found the port gone: closes it and starts watching.
    void lost();
    // Sleeps until t, a stop (false) or a wake (true, early); while the
    // port is closed it is reopened inside the sleep, whenever it may be
    // back.
    bool sleepUntil(SteadyClock::time_point t);

private:
    void tryOpen();
    void expectBack();

    MasterLink& link_;
    std::string path_;
    int baud_;
    bool rs485_;
    std::function<void(bool)> changed_;
    QuietReporter reporter_;
    link::DeviceWatch watch_;
    bool watching_ = false;
    SteadyClock::duration backoff_{};
    SteadyClock::time_point nextTry_{};
};

}  // namespace ph::cli
