#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "link/core/line_url.h"
#include "protocol/mbap_client.h"

namespace ph {

// What crosses a network line, in the RTU form the window sends and
// decodes. The backend hands every received chunk to fromLine and sends
// what toLine makes of a frame; whatever the line carries, the window sees
// RTU frames both ways.
class LineCodec {
public:
    virtual ~LineCodec() = default;
    // The bytes to send for one RTU frame; nothing when the line cannot
    // carry it.
    virtual std::optional<std::vector<std::uint8_t>> toLine(const std::vector<std::uint8_t>& rtu) = 0;
    // Appends to rtu what the received bytes amount to in RTU form.
    virtual void fromLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rtu) = 0;
    // The stream cannot be followed any further: the connection is to go.
    virtual bool broken() const = 0;
};

// RTU over TCP: the frames, check included, byte for byte.
class RtuOverTcpCodec final : public LineCodec {
public:
    std::optional<std::vector<std::uint8_t>> toLine(const std::vector<std::uint8_t>& rtu) override { return rtu; }
    void fromLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rtu) override {
        rtu.insert(rtu.end(), data, data + size);
    }
    bool broken() const override { return false; }
};

// MODBUS TCP: each frame goes as an ADU under the next transaction id
// (modulo 65536), the address as unit id. A reply comes back in RTU form
// with its check computed; one under any other transaction id answers an
// earlier request and is dropped, as a late reply on a serial line
// would be left unread.
class ModbusTcpCodec final : public LineCodec {
public:
    std::optional<std::vector<std::uint8_t>> toLine(const std::vector<std::uint8_t>& rtu) override;
    void fromLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rtu) override;
    bool broken() const override { return client_.malformed(); }

    // The id the last frame went under.
    std::uint16_t lastTransaction() const { return client_.lastTransaction(); }

private:
    mbap::Client client_;
};

std::unique_ptr<LineCodec> MakeLineCodec(LineScheme scheme);

}  // namespace ph
