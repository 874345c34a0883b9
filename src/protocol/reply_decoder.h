#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/boxes.h"
#include "protocol/number_text.h"

namespace ph {

struct BoxUpdate {
    Box box;
    std::string text;
    bool operator==(const BoxUpdate& o) const { return box == o.box && text == o.text; }
};

// The request record in force when the reply is handled.
struct ReplyRecord {
    std::int16_t cmdType = 0;
    std::int16_t readTarget = 0;
    // Bytes 0..5 of the last address change sent, while CmdType is still
    // that change's; its echo carries the new address in byte 5.
    std::optional<std::array<std::uint8_t, 6>> addressChange;
};

struct DecodedReply {
    std::string hexText;             // the whole block, for txtState
    std::vector<BoxUpdate> updates;  // in the order they are written
};

// Decodes one received block. Nothing here checks length, address,
// function code or CRC: the tool shows what the wire carries. Nothing is
// ever read past the block. startText is txtStartID as it reads now.
DecodedReply DecodeReply(const std::uint8_t* block, std::size_t size, const ReplyRecord& record,
                         std::string_view startText, const NumberFormat& fmt);

// The text a data-query slot shows for a register value: slots 0 and 3
// hundredths (pH), 1 and 2 signed voltages.
std::string SlotText(int slot, unsigned value, const NumberFormat& fmt);

// A 16-bit register as a signed value (above 32767, 65536 is subtracted).
int SignedRegister(unsigned value);

}  // namespace ph
