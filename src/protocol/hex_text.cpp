/*
 * Renders bytes as uppercase hex pairs, high nibble first, in layouts that differ only in where
 * the spaces go.
 */
#include "protocol/hex_text.h"

namespace ph {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string FormatHex(std::uint8_t bb) {
    return std::string{kDigits[bb >> 4], kDigits[bb & 0x0F]};
}

std::string SentCommandText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    // Two digits and a space per byte, so the appends never reallocate.
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}

std::string ReceivedText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string SpacedHex(const std::uint8_t* bytes, std::size_t size) {
    std::string text = ReceivedText(bytes, size);
    // Bytes 1 and 255 arrive as " 01 FF" and leave as "01 FF"; no bytes give an empty text.
    if (!text.empty()) text.erase(0, 1);
    return text;
}

}  // namespace ph
