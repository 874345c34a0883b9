#include <gtest/gtest.h>

#include "protocol/crc16.h"
#include "protocol/mbap.h"

namespace {

using ph::mbap::Bytes;

TEST(Mbap, RtuFrameAndAduConvertBothWays) {
    // The data query of address 1 and its reply, as they go on a serial line.
    const Bytes query = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    const auto adu = ph::mbap::FromRtu(query.data(), query.size(), 0x1234);
    ASSERT_TRUE(adu);
    EXPECT_EQ(*adu, (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x03}));

    const Bytes replyAdu = {0x12, 0x34, 0x00, 0x00, 0x00, 0x09, 0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A};
    const auto rtu = ph::mbap::ToRtu(replyAdu.data(), replyAdu.size());
    ASSERT_TRUE(rtu);
    ASSERT_EQ(rtu->size(), 11u);
    EXPECT_EQ(Bytes(rtu->begin(), rtu->begin() + 9), Bytes(replyAdu.begin() + 6, replyAdu.end()));
    // The check is the one the sensor would have sent, low byte first.
    const std::uint16_t crc = ph::Crc16Value(rtu->data(), 9);
    EXPECT_EQ((*rtu)[9], crc & 0xFF);
    EXPECT_EQ((*rtu)[10], crc >> 8);
    // And back again gives the same ADU.
    EXPECT_EQ(ph::mbap::FromRtu(rtu->data(), rtu->size(), 0x1234), replyAdu);
}

TEST(Mbap, HeadersAPeerMustNotSend) {
    struct Row {
        const char* what;
        Bytes header;
        bool wellFormed;
    };
    const Row rows[] = {
        {"protocol 0, length 6", {0, 1, 0, 0, 0, 6, 1}, true},
        {"length 2: unit and function", {0, 1, 0, 0, 0, 2, 1}, true},
        {"length 254", {0, 1, 0, 0, 0, 254, 1}, true},
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1}, false},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}, false},
        {"length 0", {0, 1, 0, 0, 0, 0, 1}, false},
        {"length 255", {0, 1, 0, 0, 0, 255, 1}, false},
        {"length 0x0106", {0, 1, 0, 0, 1, 6, 1}, false},
    };
    for (const Row& r : rows) {
        const auto h = ph::mbap::ReadHeader(r.header.data(), r.header.size());
        ASSERT_TRUE(h) << r.what;
        EXPECT_EQ(ph::mbap::IsWellFormed(*h), r.wellFormed) << r.what;
    }
    EXPECT_FALSE(ph::mbap::ReadHeader(rows[0].header.data(), 6));
    // A frame too short to carry address, function and check has no ADU.
    const Bytes tiny = {0x01, 0x03, 0x00};
    EXPECT_FALSE(ph::mbap::FromRtu(tiny.data(), tiny.size(), 1));
    // An ADU whose length disagrees with its bytes is not one ADU.
    const Bytes shortAdu = {0, 1, 0, 0, 0, 6, 1, 3, 0};
    EXPECT_FALSE(ph::mbap::ToRtu(shortAdu.data(), shortAdu.size()));
}

TEST(Mbap, StreamFramerCutsWholeAdusAndStopsAtABadHeader) {
    const Bytes a = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 3};
    const Bytes b = {0, 2, 0, 0, 0, 6, 2, 3, 0, 0, 0, 3};
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());

    ph::mbap::StreamFramer f;
    // Byte by byte: nothing until the first ADU is whole.
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        f.feed(&stream[i], 1);
        EXPECT_FALSE(f.next());
    }
    f.feed(&stream[a.size() - 1], stream.size() - a.size() + 1);
    EXPECT_EQ(f.next(), a);
    EXPECT_EQ(f.next(), b);
    EXPECT_FALSE(f.next());
    EXPECT_EQ(f.pending(), 0u);

    // A good ADU followed by a header with protocol 7: the good one is
    // still delivered, then the stream is poisoned for good.
    Bytes bad = a;
    const Bytes junk = {0, 3, 0, 7, 0, 6, 1};
    bad.insert(bad.end(), junk.begin(), junk.end());
    ph::mbap::StreamFramer g;
    g.feed(bad.data(), bad.size());
    EXPECT_EQ(g.next(), a);
    EXPECT_TRUE(g.malformed());
    g.feed(b.data(), b.size());
    EXPECT_FALSE(g.next());
}

}  // namespace
