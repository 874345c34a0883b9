#include "gateway/client_queue.h"

namespace ph::cli::gateway {

std::string GatewaySummary(const GatewayCounters& n) {
    return "client requests served " + std::to_string(n.served.load()) + ", timed out " +
           std::to_string(n.timedOut.load()) + ", refused " + std::to_string(n.refused.load()) + ", port lost " +
           std::to_string(n.lost.load());
}

void ClientQueue::push(ClientRequest r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(r));
}

std::optional<ClientRequest> ClientQueue::front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    return requests_.front();
}

void ClientQueue::pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!requests_.empty()) requests_.pop_front();
}

bool ClientQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty();
}

}  // namespace ph::cli::gateway
