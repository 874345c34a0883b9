/*
 * Checks the frame check against known values and the hex texts in which frames are shown. The CRC
 * tests cover the two result bytes, the index that says how far the check reaches, and an index
 * beyond the array. The text test tells apart three renderings that differ in where the spaces
 * stand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/crc16.h"
#include "protocol/hex_text.h"

namespace ph {
namespace {

// The names can mislead: HiByte is sent first and holds the low-order half of the 16-bit value.
// For the digits 1 to 9 the CRC is 0x4B37, so HiByte is 0x37 and LoByte 0x4B.
struct CrcCase {
    std::vector<std::uint8_t> bytes;
    int hi;  // HiByte: frame byte 6
    int lo;  // LoByte: frame byte 7
};

TEST(Crc16, KnownChecks) {
    const CrcCase cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x03}, 0x05, 0xCB},
        {{0x02, 0x03, 0x00, 0x00, 0x00, 0x03}, 0x05, 0xF8},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
        {{0x01, 0x03, 0x00, 0x02, 0x00, 0x01}, 0x25, 0xCA},
        {{0xFA, 0x25, 0x02, 0x00, 0x00, 0x01}, 0x99, 0xFE},
        {{}, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        // The last argument is the index of the last byte covered, not a count. For the empty
        // input it is -1, nothing is covered, and the start value FFFF remains.
        const Crc16Result r = Crc16(c.bytes.data(), c.bytes.size(), static_cast<int>(c.bytes.size()) - 1);
        EXPECT_EQ(r.HiByte, c.hi) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(r.LoByte, c.lo) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Crc16, CoversOnlyUpToJ) {
    std::uint8_t frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
    const Crc16Result clean = Crc16(frame, 8, 5);
    // Bytes 6 and 7 are where the check itself goes, so changing them must not change a check that
    // covers bytes 0 to 5.
    frame[6] = 0xAA;
    frame[7] = 0x55;
    const Crc16Result dirty = Crc16(frame, 8, 5);
    EXPECT_EQ(clean.HiByte, dirty.HiByte);
    EXPECT_EQ(clean.LoByte, dirty.LoByte);
    // An index past the array covers the array and no more.
    const Crc16Result past = Crc16(frame, 6, 40);
    EXPECT_EQ(past.HiByte, clean.HiByte);
}

TEST(HexText, BytesAndRenderings) {
    const std::pair<int, const char*> bytes[] = {{0, "00"},  {10, "0A"}, {14, "0E"},
                                                 {15, "0F"}, {16, "10"}, {255, "FF"}};
    for (const auto& [b, text] : bytes) EXPECT_EQ(FormatHex(static_cast<std::uint8_t>(b)), text);

    const std::uint8_t frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    // Here a space follows each byte, 8 * 3 = 24 characters; ReceivedText puts it in front, and
    // SpacedHex only between bytes.
    EXPECT_EQ(SentCommandText(frame, 8), "01 03 00 00 00 03 05 CB ");
    EXPECT_EQ(SentCommandText(frame, 8).size(), 24u);

    const std::uint8_t received[] = {0x01, 0x0F, 0xA5};
    EXPECT_EQ(ReceivedText(received, 3), " 01 0F A5");
    const std::uint8_t eleven[11] = {};
    EXPECT_EQ(ReceivedText(eleven, 11).size(), 33u);
    EXPECT_EQ(ReceivedText(received, 0), "");
    EXPECT_EQ(SpacedHex(received, 3), "01 0F A5");
    EXPECT_EQ(SpacedHex(received, 0), "");
}

}  // namespace
}  // namespace ph
