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

// What the closing summary counts; bumped from both threads.
struct GatewayCounters {
    std::atomic<unsigned long long> served{0};    // a reply (or exception) from the line
    std::atomic<unsigned long long> timedOut{0};  // no valid reply in time
    std::atomic<unsigned long long> refused{0};   // never put on the line
    std::atomic<unsigned long long> lost{0};      // the port was lost or closed
};
std::string GatewaySummary(const GatewayCounters& n);

class ClientQueue {
public:
    void push(ClientRequest r);
    // The oldest request, left in place.
    std::optional<ClientRequest> front() const;
    void pop();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<ClientRequest> requests_;
};

using ReplyPost = std::function<void(ClientReply)>;

}  // namespace ph::cli::gateway
