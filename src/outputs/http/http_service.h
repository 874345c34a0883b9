#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "outputs/http/history_store.h"
#include "outputs/http/http_views.h"
#include "instrument/calibration_due.h"

// The records of a poll on the HTTP side: the poll only queues them
// (push); whatever reads the history files them first, and a thread of
// this service does so every 5 s when nobody reads. Nothing here waits on the poll,
// and the poll never waits on a page or a scrape.
namespace ph::http {

struct ServiceSettings {
    std::vector<int> addresses;
    std::string run;
    std::string port;  // as given
    std::string host;  // the machine's name
    HistoryLimits limits;
    std::function<std::optional<BrokerView>()> broker;  // empty without --mqtt
    std::optional<instrument::AlarmSettings> alarm;     // only with an alarm band
    // Only with --calibration-record or --calibration-due.
    std::function<instrument::CalibrationStanding(int)> calibration;
    std::optional<double> calibrationDueDays;
};

class HttpService {
public:
    explicit HttpService(ServiceSettings s);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // From the poll's thread: never blocks on the history.
    void push(const Record& r);
    void setPortOpen(bool open) { portOpen_ = open; }
    // Ends the filing thread and wakes every waiting stream.
    void stop();
    bool stopping() const { return stopping_; }

    ProcessView snapshot() const;
    bool knows(int address) const;
    std::vector<Record> span(int address, std::optional<WallClock::time_point> since, unsigned long long afterSeq,
                             std::size_t limit) const;
    std::vector<Record> thinned(int address, std::optional<WallClock::time_point> since, std::size_t points) const;

    // For a live stream: waits `wait` (less when the service stops), then
    // the records filed after `serial`, and the serial to go on from.
    std::vector<Record> newer(unsigned long long& serial, std::chrono::milliseconds wait) const;
    unsigned long long serial() const;

private:
    void file();
    void fileQueued() const;  // with storeMutex_ held

    ServiceSettings settings_;
    WallClock::time_point started_;
    std::atomic<bool> portOpen_{false};
    std::atomic<bool> stopping_{false};

    mutable std::mutex queueMutex_;
    std::condition_variable queued_;  // only for stop()
    mutable std::deque<Record> queue_;

    mutable std::mutex storeMutex_;
    mutable std::condition_variable filed_;
    // Filing is not a change anyone sees: the readers, const, do it too.
    mutable HistoryStore store_;
    mutable std::deque<Record> recent_;  // the last records filed, for live streams
    mutable unsigned long long serial_ = 0;  // records filed so far

    std::thread filer_;
};

}  // namespace ph::http
