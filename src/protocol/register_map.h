#pragma once

#include <cstdint>

// Everything the tool knows about the sensor's register layout and the
// lengths of its replies, in one place.
namespace ph::reg {

constexpr int kFrameSize = 8;        // every request
constexpr int kCrcCoveredLast = 5;   // Crc16 covers bytes 0..5

// Function codes.
constexpr std::uint8_t kFnWriteSingle = 6;
constexpr std::uint8_t kFnAddressQuery = 37;  // 0x25

// Register offsets above the start address typed in txtStartID.
constexpr int kOffsetBufferVoltage = 2;
constexpr int kOffsetScaling = 4;
constexpr int kOffsetVoltageAtPh0 = 5;
constexpr int kOffsetPhOffset = 6;

// Written registers.
constexpr std::uint16_t kParameterBase = 0x0A04;  // + i for cmdSet(i)
constexpr int kParameterCount = 3;
constexpr std::uint16_t kAddressRegister = 0x0B00;

// The address query goes to a fixed station.
constexpr std::uint8_t kAddressQueryStation = 250;  // 0xFA
constexpr std::uint16_t kAddressQueryRegister = 0x0200;

// Reply lengths and receive thresholds.
constexpr int kDataQueryReplyBase = 5;  // + 2 per register
constexpr int kRegisterReadReply = 7;
constexpr int kWriteEchoReply = 6;      // RecLength of write and change
constexpr int kWriteThreshold = 6;
constexpr int kAddressQueryReply = 7;
constexpr int kAddressQueryThreshold = 6;

// The data query reads 1..7 registers.
constexpr int kMinDataLength = 1;
constexpr int kMaxDataLength = 7;

// Parameter values the write accepts.
constexpr float kParameterMax = 65535.0f;
constexpr float kParameterMin = -65535.0f;

// Address change limits.
constexpr int kMinAddress = 1;
constexpr int kMaxNewAddress = 35;

}  // namespace ph::reg
