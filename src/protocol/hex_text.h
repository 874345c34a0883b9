#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ph {

// One byte as two uppercase hex digits, leading zero below 16.
std::string FormatHex(std::uint8_t bb);

// Sent-command text: every byte's two digits followed by one space, the
// last space included (an eight-byte frame gives 24 characters).
std::string SentCommandText(const std::uint8_t* bytes, std::size_t size);

// Received text: one space before every byte's two digits, none at the
// end (n bytes give 3n characters).
std::string ReceivedText(const std::uint8_t* bytes, std::size_t size);

// The bytes' digits with one space between them and none around them
// ("01 03 00"), the form logs and test listings use.
std::string SpacedHex(const std::uint8_t* bytes, std::size_t size);

}  // namespace ph
