#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/client_request.h"

// The hand-over between the gateway's listener thread and the thread that
// owns the line: requests go in, in order of arrival, at most one per
// client; replies come back to the listener thread through a callback.
namespace ph::cli::gateway {

struct ClientRequest {
    std::uint64_t sequence = 0;  // given by the queue, in order of arrival
    std::uint64_t client = 0;
    std::string peer;            // HOST:PORT, for --verbose
    bool mbap = false;           // MODBUS TCP (else RTU over TCP)
    std::uint16_t transaction = 0;
    ClientCheck check;           // verdict Forward
};

struct ClientReply {
    std::uint64_t client = 0;
    bool mbap = false;
    std::uint16_t transaction = 0;
    ByteVector rtu;              // empty: nothing goes back (an RTU client's silence)
};

// What the closing summary counts; bumped from both threads. The poll's
// own counters never see a client's exchange.
struct GatewayCounters {
    std::atomic<unsigned long long> served{0};    // a reply (or exception) from the line
    std::atomic<unsigned long long> timedOut{0};  // no valid reply in time
    std::atomic<unsigned long long> refused{0};   // never put on the line
    std::atomic<unsigned long long> lost{0};      // the port was lost or closed
    std::atomic<unsigned long long> held{0};      // a held station's, answered without the line
    std::atomic<unsigned long long> noSlot{0};    // no slot before a tick fits it: answered at once
    std::atomic<unsigned long long> lateReplies{0};  // drains around client turns that found bytes
    std::atomic<unsigned long long> lateBytes{0};    // the bytes those drains discarded
    std::atomic<unsigned long long> gone{0};      // queued requests of clients that left
};
std::string GatewaySummary(const GatewayCounters& n);

class ClientQueue {
public:
    void push(ClientRequest r);
    // Takes out what a client that left still had queued; how many.
    std::size_t removeClient(std::uint64_t client);
    // The oldest request, left in place.
    std::optional<ClientRequest> front() const;
    void pop();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<ClientRequest> requests_;
    std::uint64_t next_ = 1;
};

using ReplyPost = std::function<void(ClientReply)>;

}  // namespace ph::cli::gateway
