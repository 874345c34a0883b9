#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/reply_check.h"

// What a gateway may put on the sensor's line for a network client. The
// sensor knows three frame forms (read registers, write one register, the
// address query at station 250); every request of those forms is an
// 8-byte RTU frame, so anything else is refused before it reaches the
// line.
namespace ph {

enum class ClientVerdict {
    Forward,          // goes on the line
    IllegalFunction,  // answered with exception 01, never sent
    Unreachable,      // a unit the line cannot carry: exception 0A
    NoReply,          // a broadcast: refused, and a line answers none
};

struct ClientCheck {
    ClientVerdict verdict = ClientVerdict::IllegalFunction;
    ExpectedReply expected{};   // for Forward
    RequestFrame frame{};       // the 8 bytes, for Forward
    bool addressChange = false; // a write to the address register
    std::uint8_t newAddress = 0;
};

// The reply a forwardable request waits for, derived from its function:
// 3 gives 5 + 2 x count bytes, 6 its 8-byte echo, the address query at
// station 250 (in the one exact form the window sends) 7 bytes. Nothing
// for any other frame.
std::optional<ExpectedReply> ExpectedReplyOfFrame(const RequestFrame& frame);

// Judges a whole RTU frame with a valid check (the caller has verified
// it). writes: whether function 6 may pass.
ClientCheck CheckClientFrame(const std::uint8_t* rtu, std::size_t size, bool writes);

// The RTU exception reply (station, function | 0x80, code, check).
ByteVector ExceptionFrame(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// Exception codes a gateway sends of its own.
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint8_t kPathUnavailable = 0x0A;
constexpr std::uint8_t kTargetFailedToRespond = 0x0B;

// True when the last two bytes are the CRC of the ones before.
bool HasValidCheck(const std::uint8_t* rtu, std::size_t size);

}  // namespace ph
