#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// The far end in the broker tests: a plain libmosquitto subscriber with a
// fixed client id, clean session off and QoS 1, so the broker keeps what
// it owes it across a restart. It reconnects by itself.
namespace ph::mqtt::test {

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

class BrokerSubscriber {
public:
    BrokerSubscriber(int port, std::string clientId, std::vector<std::string> filters);
    ~BrokerSubscriber();
    BrokerSubscriber(const BrokerSubscriber&) = delete;
    BrokerSubscriber& operator=(const BrokerSubscriber&) = delete;

    // Connects and waits until the broker confirmed the subscriptions.
    bool start();
    std::vector<Received> received() const;
    // Publishes as this client (QoS 1) and waits for the broker's
    // acknowledgement; an empty retained payload deletes a retained
    // message.
    bool publish(const std::string& topic, const std::string& payload, bool retain);

private:
    static void onConnect(mosquitto*, void* self, int rc, int flags);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const ::mosquitto_message* m);
    static void onPublish(mosquitto*, void* self, int mid);

    int port_;
    std::string clientId_;
    std::vector<std::string> filters_;
    mosquitto* handle_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int subscribed_ = 0;
    std::vector<Received> received_;
    std::vector<int> acknowledged_;
};

}  // namespace ph::mqtt::test
