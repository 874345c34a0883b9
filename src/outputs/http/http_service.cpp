#include "outputs/http/http_service.h"

namespace ph::http {

namespace {

// A stream that falls further behind than this skips ahead; a queue the
// filing thread cannot keep up with drops its oldest (neither happens at
// the poll's rates, but memory stays bounded if it did).
constexpr std::size_t kRecent = 1024;
constexpr std::size_t kQueueLimit = 100000;
// Whatever reads the history files what was queued first; the filing
// thread only keeps the queue short when nobody reads. Wake-ups are what
// the HTTP side costs the process (the poll's thread never wakes anyone),
// so there are few of them.
constexpr auto kFileEvery = std::chrono::seconds(5);
}  // namespace

HttpService::HttpService(ServiceSettings s)
    : settings_(std::move(s)),
      started_(WallClock::now()),
      store_(settings_.addresses, settings_.run, settings_.limits),
      filer_([this] { file(); }) {}

HttpService::~HttpService() { stop(); }

void HttpService::push(const Record& r) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(r);
        if (queue_.size() > kQueueLimit) queue_.pop_front();
    }
}

void HttpService::stop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
    }
    filed_.notify_all();
    if (filer_.joinable()) filer_.join();
}

void HttpService::file() {
    while (true) {
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queued_.wait_for(lock, kFileEvery, [&] { return stopping_.load(); });
            if (stopping_) return;
        }
        std::lock_guard<std::mutex> lock(storeMutex_);
        fileQueued();
    }
}

void HttpService::fileQueued() const {
    std::deque<Record> batch;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        batch.swap(queue_);
    }
    for (const Record& r : batch) {
        store_.add(r);
        recent_.push_back(r);
        if (recent_.size() > kRecent) recent_.pop_front();
        ++serial_;
    }
}

ProcessView HttpService::snapshot() const {
    ProcessView p;
    p.host = settings_.host;
    p.port = settings_.port;
    p.portOpen = portOpen_;
    p.run = settings_.run;
    p.started = started_;
    p.intervalMs = settings_.limits.intervalMs;
    p.historyS = settings_.limits.historyS;
    p.failAfter = settings_.limits.failAfter;
    if (settings_.broker) p.broker = settings_.broker();
    p.alarm = settings_.alarm;
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        fileQueued();
        p.addresses = store_.views();
    }
    // Outside the store's lock: the poll's records are filed meanwhile.
    if (settings_.calibration) {
        p.calibrationWatched = true;
        p.calibrationDueDays = settings_.calibrationDueDays;
        for (AddressView& a : p.addresses) a.calibration = settings_.calibration(a.address);
    }
    return p;
}

bool HttpService::knows(int address) const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    fileQueued();
    return store_.knows(address);
}

std::vector<Record> HttpService::span(int address, std::optional<WallClock::time_point> since,
                                      unsigned long long afterSeq, std::size_t limit) const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    fileQueued();
    return store_.span(address, since, afterSeq, limit);
}

std::vector<Record> HttpService::thinned(int address, std::optional<WallClock::time_point> since,
                                         std::size_t points) const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    fileQueued();
    return store_.thinned(address, since, points);
}

unsigned long long HttpService::serial() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    fileQueued();
    return serial_;
}

std::vector<Record> HttpService::newer(unsigned long long& serial, std::chrono::milliseconds wait) const {
    std::unique_lock<std::mutex> lock(storeMutex_);
    filed_.wait_for(lock, wait, [&] { return stopping_.load(); });
    fileQueued();
    std::vector<Record> out;
    const unsigned long long fresh = std::min<unsigned long long>(serial_ - std::min(serial, serial_), recent_.size());
    for (std::size_t i = recent_.size() - fresh; i < recent_.size(); ++i) out.push_back(recent_[i]);
    serial = serial_;
    return out;
}

}  // namespace ph::http
