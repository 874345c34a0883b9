/*
 * Passes frames and received bytes through the MBAP client, and picks the codec for a line's
 * scheme.
 */
#include "link/core/line_codec.h"

namespace ph {

std::optional<std::vector<std::uint8_t>> ModbusTcpCodec::toLine(const std::vector<std::uint8_t>& rtu) {
    return client_.request(rtu.data(), rtu.size());
}

void ModbusTcpCodec::fromLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rtu) {
    client_.feed(data, size);
    // A chunk may complete several replies or none, so replies are taken until the client has no
    // more; one that ToRtu cannot convert adds nothing.
    while (auto adu = client_.nextReply()) {
        if (auto frame = mbap::ToRtu(adu->data(), adu->size())) rtu.insert(rtu.end(), frame->begin(), frame->end());
    }
}

std::unique_ptr<LineCodec> MakeLineCodec(LineScheme scheme) {
    if (scheme == LineScheme::RtuOverTcp) return std::make_unique<RtuOverTcpCodec>();
    return std::make_unique<ModbusTcpCodec>();
}

}  // namespace ph
