#pragma once

#include <cstddef>
#include <cstdint>

namespace ph {

// The MODBUS RTU frame check (CRC-16/MODBUS). The two names run against
// their content on purpose: they are the names the window's senders use.
// HiByte is the low-order check byte (frame byte 6, first on the wire),
// LoByte the high-order one (frame byte 7).
struct Crc16Result {
    int HiByte = 0;
    std::uint8_t LoByte = 0;
};

// Covers cmdstring[0..j]; bytes after j are never read. A j outside the
// array covers only what exists, so a bad index cannot read past it.
Crc16Result Crc16(const std::uint8_t* cmdstring, std::size_t size, int j);

// The 16-bit register value itself, for peers that want it whole.
std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t size);

}  // namespace ph
