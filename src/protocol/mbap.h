#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// MODBUS TCP framing: the 7-byte MBAP header (transaction id, protocol id
// 0, length of what follows, unit id) in front of a PDU, and no check.
// The line carries RTU frames; these convert between the two forms, so a
// network backend can hand the window and the master the RTU bytes they
// already know.
namespace ph::mbap {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 7;
// The length field counts the unit id and the PDU: at least a unit and a
// function, at most a unit and the 253-byte PDU an RTU frame can carry.
constexpr std::uint16_t kMinLength = 2;
constexpr std::uint16_t kMaxLength = 254;

struct Header {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;  // unit id + PDU
    std::uint8_t unit = 0;
};

// The header at the front of bytes; nothing when fewer than 7 are there.
std::optional<Header> ReadHeader(const std::uint8_t* bytes, std::size_t size);
// A header a peer may send: protocol 0 and a length within bounds.
bool IsWellFormed(const Header& h);

// The ADU for an RTU frame (address, PDU, two check bytes): the address
// becomes the unit id and the check is dropped. Nothing for a frame too
// short to hold an address, a function and a check, or too long.
std::optional<Bytes> FromRtu(const std::uint8_t* rtu, std::size_t size, std::uint16_t transaction);
// The RTU form of a whole ADU: unit id, PDU, and the check computed.
// Nothing unless the bytes are one well-formed ADU exactly.
std::optional<Bytes> ToRtu(const std::uint8_t* adu, std::size_t size);

// Cuts whole ADUs out of a TCP byte stream. A malformed header cannot be
// resynchronised (there is no check to hunt for), so it poisons the stream:
// the connection it came on is to be dropped.
class StreamFramer {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    // The next whole ADU, header included; nothing while incomplete.
    std::optional<Bytes> next();
    bool malformed() const { return malformed_; }
    // Bytes held that do not yet form a whole ADU.
    std::size_t pending() const { return buffer_.size(); }
    void clear();

private:
    Bytes buffer_;
    bool malformed_ = false;
};

}  // namespace ph::mbap
