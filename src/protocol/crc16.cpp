#include "protocol/crc16.h"

#include <array>

namespace ph {

namespace {

// The eight shifts of one byte, done once for every byte value: a poll
// checks two frames per request, all day.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t r = static_cast<std::uint16_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (r & 1u) != 0;
            r = static_cast<std::uint16_t>(r >> 1);
            if (carry) r ^= 0xA001;
        }
        t[b] = r;
    }
    return t;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t size) {
    std::uint16_t r = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        r = static_cast<std::uint16_t>((r >> 8) ^ kTable[(r ^ data[i]) & 0xFFu]);
    }
    return r;
}

Crc16Result Crc16(const std::uint8_t* cmdstring, std::size_t size, int j) {
    std::size_t covered = 0;
    if (j >= 0) covered = static_cast<std::size_t>(j) + 1;
    if (covered > size) covered = size;
    const std::uint16_t r = Crc16Value(cmdstring, covered);
    Crc16Result out;
    out.HiByte = r & 0xFF;
    out.LoByte = static_cast<std::uint8_t>(r >> 8);
    return out;
}

}  // namespace ph
