#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/http/history_store.h"
#include "cli/http/http_views.h"

// The records of a poll on the HTTP side: the poll only queues them
// (push), a thread of this service files them into the history, and the
// request handlers read snapshots of it. Nothing here waits on the poll,
// and the poll never waits on a page or a scrape.
namespace ph::http {

struct ServiceSettings {
    std::vector<int> addresses;
    std::string run;
    std::string port;  // as given
    std::string host;  // the machine's name
    HistoryLimits limits;
    std::function<std::optional<BrokerView>()> broker;  // empty without --mqtt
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

    // For a live stream: the records filed after `serial` (or nothing once
    // `wait` has passed or the service stops), and the serial to go on from.
    std::vector<Record> newer(unsigned long long& serial, std::chrono::milliseconds wait) const;
    unsigned long long serial() const;

private:
    void file();

    ServiceSettings settings_;
    WallClock::time_point started_;
    std::atomic<bool> portOpen_{false};
    std::atomic<bool> stopping_{false};

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<Record> queue_;

    mutable std::mutex storeMutex_;
    mutable std::condition_variable filed_;
    HistoryStore store_;
    std::deque<Record> recent_;  // the last records filed, for live streams
    unsigned long long serial_ = 0;  // records filed so far

    std::thread filer_;
};

}  // namespace ph::http
