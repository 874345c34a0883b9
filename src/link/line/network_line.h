#pragma once

#include <functional>
#include <string>

#include "link/line/line.h"
#include "link/line/line_exchange.h"
#include "link/core/line_url.h"

// The line through a TCP connection to a device server. The connection is
// made at open (the host looked up afresh each time), and its descriptor
// is read directly, as the serial backend reads its tty: a request costs a
// poll, a send and a recv. What crosses it is the business of the two
// kinds below; a connection that drops or resets is a lost port, and a
// refused or failed connect a missing one, so the poll waits for it and
// reconnects with the same back-off.
namespace ph::link {

class NetworkLine : public Line {
public:
    // name: the port as the operator gave it; url: where it leads.
    NetworkLine(StopSignals& stops, std::string name, LineUrl url, std::chrono::milliseconds connectLimit,
                bool verbose);
    ~NetworkLine() override;
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    OpenResult open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    std::string name() const override { return name_; }
    bool isNetwork() const override { return true; }
    SteadyClock::time_point lastActivity() const override { return lastActivity_; }
    // A closed network line has no device to watch for: it just waits.
    WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) override;
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    WallClock::time_point wallNow() const override { return WallClock::now(); }

protected:
    using Read = LineRead;
    // One recv; n gets the count. Failed: the peer closed or reset.
    Read readSome(std::uint8_t* buf, std::size_t size, std::size_t& n);
    bool sendAll(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline);
    // Sends a request, shown when verbose; false with the exchange marked
    // lost when there is no connection or it fails under the send.
    bool sendRequest(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout, Exchange& ex);
    // The shared reply wait on this socket: feed and wakeAt as AwaitReply
    // takes them, shown filled when verbose.
    template <class Feed, class WakeAt>
    void awaitReply(Feed&& feed, WakeAt&& wakeAt, ByteVector& shown, Exchange& ex) {
        AwaitReply(
            fd_, stops_, [this](std::uint8_t* buf, std::size_t size, std::size_t& n) { return readSome(buf, size, n); },
            feed, wakeAt, verbose_ ? &shown : nullptr, ex);
    }
    // Reads what waits for at most kDrainLimit, each chunk handed to took.
    std::size_t drainInto(const std::function<void(const std::uint8_t*, std::size_t)>& took);
    // Stale state of the stream is dropped when a new connection starts.
    virtual void connected() {}
    void showSent(const std::uint8_t* data, std::size_t size) const;
    void showReceived(const char* what, const ByteVector& shown, std::size_t total) const;

    StopSignals& stops_;
    std::string name_;
    LineUrl url_;
    std::chrono::milliseconds connectLimit_;
    bool verbose_;
    int fd_ = -1;
    SteadyClock::time_point lastActivity_{};
};

}  // namespace ph::link
