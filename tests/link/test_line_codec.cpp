#include <gtest/gtest.h>

#include "link/core/line_codec.h"
#include "protocol/mbap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kQuery = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
const Bytes kReplyRtu = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};

// The sensor's reply to kQuery as a gateway sends it under an id.
Bytes ReplyAdu(std::uint16_t transaction) {
    return *ph::mbap::FromRtu(kReplyRtu.data(), kReplyRtu.size(), transaction);
}

Bytes Received(ph::LineCodec& codec, const Bytes& line) {
    Bytes rtu;
    codec.fromLine(line.data(), line.size(), rtu);
    return rtu;
}

TEST(LineCodec, RtuOverTcpCarriesTheFramesByteForByte) {
    const auto codec = ph::MakeLineCodec(ph::LineScheme::RtuOverTcp);
    EXPECT_EQ(codec->toLine(kQuery), kQuery);
    // Garbage too: the window shows what the line carried.
    const Bytes noise = {0xFF, 0x00, 0x01, 0x03};
    EXPECT_EQ(Received(*codec, noise), noise);
    EXPECT_FALSE(codec->broken());
}

TEST(LineCodec, ModbusTcpSendsAdusUnderGrowingIdsAndHandsBackTheReplyInRtuForm) {
    ph::ModbusTcpCodec codec;
    EXPECT_EQ(*codec.toLine(kQuery), (Bytes{0, 1, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x03}));
    EXPECT_EQ((*codec.toLine(kQuery))[1], 2);
    EXPECT_EQ(Received(codec, ReplyAdu(2)), kReplyRtu) << "the check is computed again";

    // A reply split anywhere comes out whole once its last byte is in.
    codec.toLine(kQuery);
    const Bytes adu = ReplyAdu(3);
    for (std::size_t cut = 1; cut < adu.size(); ++cut) {
        Bytes rtu;
        codec.fromLine(adu.data(), cut, rtu);
        EXPECT_TRUE(rtu.empty()) << cut;
        codec.fromLine(adu.data() + cut, adu.size() - cut, rtu);
        EXPECT_EQ(rtu, kReplyRtu) << cut;
    }
    // A frame no ADU can carry is refused and uses up no id.
    EXPECT_FALSE(codec.toLine({0x01, 0x03}));
    EXPECT_EQ(codec.lastTransaction(), 3);
}

TEST(LineCodec, ModbusTcpDropsRepliesUnderAnotherIdAndWrapsItsIds) {
    ph::ModbusTcpCodec codec;
    EXPECT_TRUE(Received(codec, ReplyAdu(0)).empty()) << "nothing asked yet";
    codec.toLine(kQuery);
    codec.toLine(kQuery);
    // The answer to the first request comes late, in one piece with the
    // answer to the second: only the second is for the window.
    Bytes both = ReplyAdu(1);
    const Bytes second = ReplyAdu(2);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(Received(codec, both), kReplyRtu);
    EXPECT_FALSE(codec.broken());

    for (int i = 2; i < 0xFFFF; ++i) codec.toLine(kQuery);
    ASSERT_EQ(codec.lastTransaction(), 0xFFFF);
    EXPECT_EQ((*codec.toLine(kQuery))[0], 0);
    EXPECT_EQ(codec.lastTransaction(), 0) << "modulo 65536";
    EXPECT_EQ(Received(codec, ReplyAdu(0)), kReplyRtu);
    EXPECT_TRUE(Received(codec, ReplyAdu(0xFFFF)).empty());
}

TEST(LineCodec, ModbusTcpStreamWithABadHeaderIsBroken) {
    ph::ModbusTcpCodec codec;
    codec.toLine(kQuery);
    const Bytes badProtocol = {0, 1, 0, 7, 0, 6, 1, 3, 0, 0, 0, 3};
    EXPECT_TRUE(Received(codec, badProtocol).empty());
    EXPECT_TRUE(codec.broken());
    EXPECT_TRUE(Received(codec, ReplyAdu(1)).empty()) << "nothing after it is trusted";
}

}  // namespace
