#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/client_queue.h"
#include "protocol/mbap.h"

// The gateway's listeners, on a thread of their own so that clients are
// heard while the poll sleeps and while its exchange is on the wire. It
// accepts, cuts requests out of each connection, refuses what must never
// reach the line, and queues the rest for the line's thread; the replies
// come back through post() and leave through non-blocking writes, so the
// line's thread never waits on a client.
namespace ph::cli::gateway {

struct Listen {
    std::string host;  // 127.0.0.1 when left out
    int port = 0;      // 0: any free port (tests)
    bool mbap = true;  // MODBUS TCP, else RTU over TCP
};

struct ServerSettings {
    std::vector<Listen> listeners;
    int maxClients = 8;  // on each listener
    bool writes = false;
    bool verbose = false;
    // A connection with no complete request for this long is closed.
    std::chrono::milliseconds idle{60000};
    // Unsent replies past this drop their client; requests a client sent
    // ahead are read only up to inputLimit (the rest waits in its socket).
    std::size_t outboxLimit = 4096;
    std::size_t inputLimit = 1024;
};

class GatewayServer {
public:
    // wake: tells the line's thread that a request waits.
    GatewayServer(ServerSettings s, ClientQueue& queue, GatewayCounters& counters, std::function<void()> wake);
    ~GatewayServer();
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    // Binds every listener and starts the thread; the message naming the
    // option, the address and the cause when one cannot bind.
    std::string start();
    // The addresses bound, in the order given ("127.0.0.1:40123").
    const std::vector<std::string>& bound() const { return bound_; }
    // A reply for a client; from any thread.
    void post(ClientReply r);

    // A request must be complete this long after its first byte: a total,
    // so that a byte now and then cannot keep a slot.
    static constexpr std::chrono::milliseconds kRequestWithin{1000};
    // At the cap, a new connection takes the place of one open this long
    // that never completed a request.
    static constexpr std::chrono::milliseconds kDisplaceAfter{2000};
    static constexpr std::size_t kSocketSendBuffer = 16 * 1024;

private:
    struct Client;
    void loop();
    void accept(std::size_t listener);
    void readFrom(Client& c);
    void take(Client& c);
    void deliver();
    void send(Client& c, const ByteVector& bytes);
    void flush(Client& c);
    void drop(Client& c, const std::string& why);
    void refuse(Client& c, std::uint8_t station, std::uint8_t function, std::uint16_t transaction, std::uint8_t code);

    ServerSettings s_;
    ClientQueue& queue_;
    GatewayCounters& n_;
    std::function<void()> wake_;
    std::vector<std::pair<int, bool>> listeners_;  // fd, mbap
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::string> bound_;
    int eventFd_ = -1;
    std::atomic<bool> stopping_{false};  // the eventfd wakes the thread to see it
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ClientReply> inbox_;
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextId_ = 1;
    bool acceptFailing_ = false;
};

}  // namespace ph::cli::gateway
