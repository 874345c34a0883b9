/*
 * Keeps client requests in order of arrival behind one mutex, which each queue method takes for
 * its whole run. The consumer reads the head with front() and takes it out with a separate pop(),
 * while removeClient() may empty the queue from another thread.
 */
#include "gateway/client_queue.h"

#include <algorithm>

namespace ph::cli::gateway {

// Each counter is loaded by itself, so the totals are no single snapshot while other threads still
// count.
std::string GatewaySummary(const GatewayCounters& n) {
    return "client requests served " + std::to_string(n.served.load()) + ", timed out " +
           std::to_string(n.timedOut.load()) + ", refused " + std::to_string(n.refused.load()) + ", port lost " +
           std::to_string(n.lost.load()) + ", held " + std::to_string(n.held.load()) + ", no slot " +
           std::to_string(n.noSlot.load()) + ", late replies discarded " + std::to_string(n.lateReplies.load()) +
           " (" + std::to_string(n.lateBytes.load()) + " bytes), dropped with their client " +
           std::to_string(n.gone.load());
}

void ClientQueue::push(ClientRequest r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered under the same lock as the insertion, so sequence order is queue order; a number
    // set by the caller is overwritten.
    r.sequence = next_++;
    requests_.push_back(std::move(r));
}

std::size_t ClientQueue::removeClient(std::uint64_t client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto before = requests_.size();
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [client](const ClientRequest& r) { return r.client == client; }),
                    requests_.end());
    return before - requests_.size();
}

std::optional<ClientRequest> ClientQueue::front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    // A copy, which stays valid if the queued request is removed meanwhile.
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
