#include "protocol/crc16.h"

namespace ph {

std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t size) {
    std::uint16_t r = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (r & 1u) != 0;
            r = static_cast<std::uint16_t>(r >> 1);
            if (carry) r ^= 0xA001;
        }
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
