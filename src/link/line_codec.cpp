/*
 * Translates between RTU frames and what travels on a TCP line. ModbusTcpCodec numbers each
 * outgoing frame and, on the way back, passes on just the replies that carry the latest number, so
 * a late answer to an earlier request is not taken for the current one.
 */
#include "link/line_codec.h"

namespace ph {

std::optional<std::vector<std::uint8_t>> ModbusTcpCodec::toLine(const std::vector<std::uint8_t>& rtu) {
    // The cast makes the number wrap from 65535 to 0. It is stored only after the frame converts,
    // so a rejected frame uses up no number and leaves the awaited reply valid.
    const std::uint16_t next = static_cast<std::uint16_t>(transaction_ + 1);
    auto adu = mbap::FromRtu(rtu.data(), rtu.size(), next);
    if (!adu) return std::nullopt;
    transaction_ = next;
    sent_ = true;
    return adu;
}

// Appends to rtu without clearing it, and may add nothing or several frames per call. Partial
// input waits in framer_ for the next call.
void ModbusTcpCodec::fromLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rtu) {
    framer_.feed(data, size);
    while (auto adu = framer_.next()) {
        const auto header = mbap::ReadHeader(adu->data(), adu->size());
        if (!sent_ || !header || header->transaction != transaction_) continue;
        if (auto frame = mbap::ToRtu(adu->data(), adu->size())) rtu.insert(rtu.end(), frame->begin(), frame->end());
    }
}

// Every scheme other than RtuOverTcp gets the MODBUS TCP codec.
std::unique_ptr<LineCodec> MakeLineCodec(LineScheme scheme) {
    if (scheme == LineScheme::RtuOverTcp) return std::make_unique<RtuOverTcpCodec>();
    return std::make_unique<ModbusTcpCodec>();
}

}  // namespace ph
