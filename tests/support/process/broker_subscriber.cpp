/*
 * Runs a libmosquitto client whose network loop lives on the library's own thread, while the test
 * calls in from another. The static callbacks record confirmations, messages and acknowledgements
 * under one mutex and signal one condition variable; start() and publish() sleep on it until their
 * condition holds or patience runs out. Call start() before publish(), as it makes the connection
 * and starts the loop that delivers acknowledgements.
 */
#include "broker_subscriber.h"

#include <mosquitto.h>

#include <chrono>

#include "sim_process.h"

namespace ph::mqtt::test {

BrokerSubscriber::BrokerSubscriber(int port, std::string clientId, std::vector<std::string> filters)
    : port_(port), clientId_(std::move(clientId)), filters_(std::move(filters)) {
    mosquitto_lib_init();
    // The false turns clean session off, and `this` is the pointer the library hands back to the
    // callbacks. The object must therefore stay at one address, which the deleted copy operations
    // help ensure.
    handle_ = mosquitto_new(clientId_.c_str(), false, this);
    if (handle_) {
        mosquitto_connect_with_flags_callback_set(handle_, &BrokerSubscriber::onConnect);
        mosquitto_subscribe_callback_set(handle_, &BrokerSubscriber::onSubscribe);
        mosquitto_message_callback_set(handle_, &BrokerSubscriber::onMessage);
        mosquitto_publish_callback_set(handle_, &BrokerSubscriber::onPublish);
        mosquitto_reconnect_delay_set(handle_, 1, 1, false);
    }
}

BrokerSubscriber::~BrokerSubscriber() {
    if (handle_) {
        // The order matters: an unforced loop_stop joins the network thread, which ends only after
        // a disconnect. Once it has returned no callback can run, and the handle can be destroyed.
        mosquitto_disconnect(handle_);
        mosquitto_loop_stop(handle_, false);
        mosquitto_destroy(handle_);
    }
}

bool BrokerSubscriber::start() {
    if (!handle_ || mosquitto_connect_async(handle_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(handle_) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Each filter is subscribed in a request of its own and confirmed on its own, so two filters
    // need subscribed_ to reach 2. The predicate also covers confirmations that came before this
    // wait began.
    return changed_.wait_for(lock, std::chrono::milliseconds(ph::e2e::kPatienceMs),
                             [this] { return subscribed_ >= static_cast<int>(filters_.size()); });
}

std::vector<Received> BrokerSubscriber::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool BrokerSubscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    // The acknowledgement arrives on the network thread, which needs mutex_ to record it and gets
    // it while this wait sleeps. Ids stay in the list, so acknowledgements of other messages
    // neither satisfy nor disturb this one.
    return changed_.wait_for(lock, std::chrono::milliseconds(ph::e2e::kPatienceMs), [&] {
        for (int a : acknowledged_)
            if (a == mid) return true;
        return false;
    });
}

void BrokerSubscriber::onPublish(mosquitto*, void* self, int mid) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->acknowledged_.push_back(mid);
    s->changed_.notify_all();
}

void BrokerSubscriber::onConnect(mosquitto* m, void*, int rc, int flags) {
    // A session the broker kept holds the subscriptions already; making
    // them again would resend the retained messages, as if new.
    const bool sessionPresent = flags & 1;
    if (rc != 0 || sessionPresent) return;
    // No lock is needed: filters_ does not change after construction.
    auto* self = static_cast<BrokerSubscriber*>(mosquitto_userdata(m));
    for (const std::string& f : self->filters_) mosquitto_subscribe(m, nullptr, f.c_str(), 1);
}

void BrokerSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    ++s->subscribed_;
    s->changed_.notify_all();
}

void BrokerSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    // The library frees the message after the callback returns, so topic and payload are copied.
    // The payload is taken by length, as it has no terminator and may contain zero bytes.
    s->received_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                            m->retain});
    s->changed_.notify_all();
}

}  // namespace ph::mqtt::test
