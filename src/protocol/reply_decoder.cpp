#include "protocol/reply_decoder.h"

#include <cmath>

#include "protocol/hex_text.h"
#include "protocol/request_frames.h"

namespace ph {

namespace {

constexpr Box kSlotBoxes[] = {Box::Value0, Box::Value1, Box::Value2, Box::Value3};
constexpr int kSlotCount = 4;

// The start address of the query the reply answers, as it reads now. A
// text that is no number counts as 0. A start no reply can reach (outside
// what a byte count of 255 spans) maps nothing; checked before any
// integer arithmetic so a huge text cannot overflow.
std::optional<int> StartShift(std::string_view startText, const NumberFormat& fmt) {
    const auto number = ParseNumber(startText, fmt);
    if (!number) return 0;
    const double start = std::floor(*number);
    if (start < -256 || start > 256) return std::nullopt;
    return static_cast<int>(start);
}

void DecodeDataQuery(const std::uint8_t* b, std::size_t size, std::string_view startText,
                     const NumberFormat& fmt, std::vector<BoxUpdate>& out) {
    if (size < 3) return;
    const std::optional<int> shift = StartShift(startText, fmt);
    if (!shift) return;
    const std::size_t n = b[2];
    for (std::size_t i = 3; i <= n + 1; i += 2) {
        if (i + 1 >= size) break;  // short block: only whole registers
        const unsigned value = b[i] * 256u + b[i + 1];
        const int slot = static_cast<int>((i - 3) / 2) + *shift;
        if (slot < 0 || slot >= kSlotCount) continue;
        out.push_back({kSlotBoxes[slot], SlotText(slot, value, fmt)});
    }
}

void DecodeRegisterRead(const std::uint8_t* b, std::size_t size, std::int16_t target,
                        std::vector<BoxUpdate>& out) {
    if (size < 5) return;
    const std::optional<Box> box = BoxOfReadTarget(target);
    if (!box) return;
    out.push_back({*box, std::to_string(SignedRegister(b[3] * 256u + b[4]))});
}

void DecodeAddress(const std::uint8_t* b, std::size_t size, const ReplyRecord& record,
                   std::vector<BoxUpdate>& out) {
    if (size < 4) return;
    std::uint8_t address = b[3];
    // The change is answered by an echo of the write, whose byte 3 is the
    // low byte of the address register (always 0). Taking that would move
    // every later query to the broadcast address; the written value is in
    // byte 5.
    if (record.addressChange && size >= 6) {
        bool echo = true;
        for (std::size_t i = 0; i < 6; ++i) echo = echo && b[i] == (*record.addressChange)[i];
        if (echo) address = b[5];
    }
    const std::string text = std::to_string(address);
    out.push_back({Box::SetID0, text});
    out.push_back({Box::StationID, text});
}

}  // namespace

std::string SlotText(int slot, unsigned value, const NumberFormat& fmt) {
    if (slot == 0 || slot == 3) return FormatHundredths(value, fmt);
    return std::to_string(SignedRegister(value));
}

int SignedRegister(unsigned value) {
    return value > 32767 ? static_cast<int>(value) - 65536 : static_cast<int>(value);
}

DecodedReply DecodeReply(const std::uint8_t* block, std::size_t size, const ReplyRecord& record,
                         std::string_view startText, const NumberFormat& fmt) {
    DecodedReply reply;
    reply.hexText = ReceivedText(block, size);
    switch (record.cmdType) {
        case kCmdDataQuery: DecodeDataQuery(block, size, startText, fmt, reply.updates); break;
        case kCmdRegisterRead: DecodeRegisterRead(block, size, record.readTarget, reply.updates); break;
        case kCmdAddress: DecodeAddress(block, size, record, reply.updates); break;
        default: break;
    }
    return reply;
}

}  // namespace ph
