/*
 * Converts frames between MODBUS RTU and the MBAP form used over TCP, and cuts a byte stream into
 * whole MBAP frames. The length field counts the unit byte, which is also the header's last byte,
 * so a whole frame is kHeaderSize - 1 + length bytes. StreamFramer takes bytes through feed and
 * hands out frames through next; a bad header at the front of its buffer stops it until clear.
 */
#include "protocol/mbap.h"

#include "protocol/crc16.h"

namespace ph::mbap {

namespace {

constexpr std::size_t kRtuCheckSize = 2;
// Address, function and check: the shortest RTU frame.
constexpr std::size_t kShortestRtu = 4;

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void PutWord(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::optional<Header> ReadHeader(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    return Header{Word(bytes), Word(bytes + 2), Word(bytes + 4), bytes[6]};
}

bool IsWellFormed(const Header& h) { return h.protocol == 0 && h.length >= kMinLength && h.length <= kMaxLength; }

std::optional<Bytes> FromRtu(const std::uint8_t* rtu, std::size_t size, std::uint16_t transaction) {
    if (size < kShortestRtu) return std::nullopt;
    // The RTU check is cut off, not looked at: an 8-byte frame gives length 6 and 12 bytes in all.
    const std::size_t unitAndPdu = size - kRtuCheckSize;
    if (unitAndPdu > kMaxLength) return std::nullopt;
    Bytes out;
    out.reserve(kHeaderSize + unitAndPdu - 1);
    PutWord(out, transaction);
    PutWord(out, 0);
    PutWord(out, static_cast<std::uint16_t>(unitAndPdu));
    out.insert(out.end(), rtu, rtu + unitAndPdu);
    return out;
}

std::optional<Bytes> ToRtu(const std::uint8_t* adu, std::size_t size) {
    const auto h = ReadHeader(adu, size);
    // The size must match the length field exactly, so a partial frame or two joined ones give
    // nothing.
    if (!h || !IsWellFormed(*h) || size != kHeaderSize - 1 + h->length) return std::nullopt;
    Bytes out(adu + kHeaderSize - 1, adu + size);
    const std::uint16_t crc = Crc16Value(out.data(), out.size());
    // Low-order byte first, as on the wire.
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

void StreamFramer::feed(const std::uint8_t* data, std::size_t size) {
    if (malformed_) return;
    buffer_.insert(buffer_.end(), data, data + size);
    // Only the front header is judged here; those behind it wait until next() brings them forward.
    if (const auto h = ReadHeader(buffer_.data(), buffer_.size()); h && !IsWellFormed(*h)) malformed_ = true;
}

std::optional<Bytes> StreamFramer::next() {
    if (malformed_) return std::nullopt;
    const auto h = ReadHeader(buffer_.data(), buffer_.size());
    if (!h) return std::nullopt;
    // The front header was judged when it got here, so its length is within bounds.
    const std::size_t whole = kHeaderSize - 1 + h->length;
    if (buffer_.size() < whole) return std::nullopt;
    Bytes adu(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    // The next header may already be here, and may be bad.
    if (const auto n = ReadHeader(buffer_.data(), buffer_.size()); n && !IsWellFormed(*n)) malformed_ = true;
    // This frame still goes out when the header behind it is bad; the following call then gives
    // nothing.
    return adu;
}

void StreamFramer::clear() {
    buffer_.clear();
    malformed_ = false;
}

}  // namespace ph::mbap
