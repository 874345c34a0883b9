/*
 * Ties sending to receiving through transaction_: request stores the id, nextReply compares
 * against it and counts what it discards.
 */
#include "protocol/mbap_client.h"

namespace ph::mbap {

std::optional<Bytes> Client::request(const std::uint8_t* rtu, std::size_t size) {
    const std::uint16_t id = nextTransaction();
    auto adu = FromRtu(rtu, size, id);
    if (!adu) return std::nullopt;
    // Stored only after conversion succeeds, so a refused frame leaves the earlier request's reply
    // matchable.
    transaction_ = id;
    sent_ = true;
    return adu;
}

std::optional<Bytes> Client::nextReply() {
    while (auto adu = stream_.next()) {
        const auto h = ReadHeader(adu->data(), adu->size());
        // transaction_ starts at 0, so without sent_ an ADU with id 0 would match before any
        // request.
        if (sent_ && h && h->transaction == transaction_) return adu;
        ++passedOver_;
        passedOverBytes_ += adu->size();
    }
    return std::nullopt;
}

}  // namespace ph::mbap
