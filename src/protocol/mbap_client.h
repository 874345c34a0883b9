#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/mbap.h"

// The client side of a MODBUS TCP connection: each request goes under a
// transaction id one past the last (a retry too), wrapping modulo 65536,
// and of the ADUs cut out of the stream only one under the id last sent
// answers it; one under any other id answers an earlier request and is
// skipped as late, as a late reply on a serial line is left unread.
namespace ph::mbap {

class Client {
public:
    // The ADU for an RTU request under the next id, which it then is the
    // id replies are matched to; nothing (and no id used) for a frame
    // FromRtu refuses.
    std::optional<Bytes> request(const std::uint8_t* rtu, std::size_t size);
    void feed(const std::uint8_t* data, std::size_t size) { stream_.feed(data, size); }
    // The next whole ADU under the id last sent, header included; late ones
    // before it are dropped. Nothing while none is whole, or before any
    // request went out.
    std::optional<Bytes> nextReply();
    // A header no peer sends: the connection is to be dropped.
    bool malformed() const { return stream_.malformed(); }
    // A new connection: what the old one held is gone; the ids go on.
    void clear() { stream_.clear(); }

    // Moves the ids on by n unused ones: the next request goes under
    // the last id plus n plus one.
    void skip(std::uint16_t n) { transaction_ = static_cast<std::uint16_t>(transaction_ + n); }
    // Whole ADUs under another id that nextReply passed over, and their
    // bytes, since the last call.
    std::size_t takePassedOver(std::size_t& bytes) {
        const std::size_t n = passedOver_;
        bytes = passedOverBytes_;
        passedOver_ = passedOverBytes_ = 0;
        return n;
    }

    std::uint16_t lastTransaction() const { return transaction_; }
    std::uint16_t nextTransaction() const { return static_cast<std::uint16_t>(transaction_ + 1); }

private:
    StreamFramer stream_;
    std::uint16_t transaction_ = 0;
    bool sent_ = false;
    std::size_t passedOver_ = 0;
    std::size_t passedOverBytes_ = 0;
};

}  // namespace ph::mbap
