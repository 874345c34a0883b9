/*
 * Checks the frames built for each request against known bytes, and the catalogue's settings and
 * lengths against a table. Three small helpers fill the fields one kind of request needs and leave
 * the rest at their defaults. The rows then go through BuildFrame and FrameBody, or through
 * EntryOf, RecLengthOf and ThresholdOf, so a further case needs just one more row.
 */
#include <gtest/gtest.h>

#include "protocol/hex_text.h"
#include "protocol/request_frames.h"

namespace ph {
namespace {

// Taking ints keeps casts out of the tables. The four values are cut to 8 bits, so 256 would
// become 0.
FrameFields Query(int station, int function, int start, int length) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(station);
    f.function = static_cast<std::uint8_t>(function);
    f.start = static_cast<std::uint8_t>(start);
    f.dataLength = static_cast<std::uint8_t>(length);
    return f;
}

// The value is cut to 16 bits: 60057 fits and is sent as EA 99, while 65536 would become 0.
FrameFields Write(int station, int index, int value) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(station);
    f.parameterIndex = index;
    f.value = static_cast<std::uint16_t>(value);
    return f;
}

// station is the address the request goes to, newAddress the one it carries: Change(100, 5) puts
// 64 in the first byte and 05 in the sixth.
FrameFields Change(int from, int to) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(from);
    f.newAddress = static_cast<std::uint8_t>(to);
    return f;
}

TEST(RequestFrames, KnownFramesByteForByte) {
    struct Case {
        Request r;
        FrameFields f;
        const char* text;
    };
    // The texts have a space after the last byte too. Parameter indexes 0, 1 and 2 come out as 0A
    // 04, 0A 05 and 0A 06, and the value 7009 as 1B 61, high byte first. The single reads pass a
    // length of 0 and still ask for 00 01, so their count does not come from that field.
    const Case cases[] = {
        {Request::DataQuery, Query(1, 3, 0, 3), "01 03 00 00 00 03 05 CB "},
        {Request::DataQuery, Query(2, 3, 0, 3), "02 03 00 00 00 03 05 F8 "},
        {Request::DataQuery, Query(1, 3, 0, 1), "01 03 00 00 00 01 84 0A "},
        {Request::AlkalineVoltageRead, Query(1, 3, 2, 0), "01 03 00 02 00 01 25 CA "},
        {Request::AcidicVoltageRead, Query(1, 3, 2, 0), "01 03 00 02 00 01 25 CA "},
        {Request::ScalingRead, Query(1, 3, 4, 0), "01 03 00 04 00 01 C5 CB "},
        {Request::VoltageAtPh0Read, Query(1, 3, 5, 0), "01 03 00 05 00 01 94 0B "},
        {Request::PhOffsetRead, Query(1, 3, 6, 0), "01 03 00 06 00 01 64 0B "},
        {Request::ParameterWrite, Write(1, 0, 8), "01 06 0A 04 00 08 CA 15 "},
        {Request::ParameterWrite, Write(1, 0, 7009), "01 06 0A 04 1B 61 00 CB "},
        {Request::ParameterWrite, Write(1, 1, 8086), "01 06 0A 05 1F 96 12 4D "},
        {Request::ParameterWrite, Write(1, 1, 60057), "01 06 0A 05 EA 99 15 19 "},
        {Request::ParameterWrite, Write(1, 2, 0), "01 06 0A 06 00 00 6A 13 "},
        {Request::AddressChange, Change(1, 2), "01 06 0B 00 00 02 0A 2F "},
        {Request::AddressChange, Change(1, 35), "01 06 0B 00 00 23 CA 37 "},
        {Request::AddressChange, Change(100, 5), "64 06 0B 00 00 05 42 18 "},
        {Request::AddressQuery, FrameFields{}, "FA 25 02 00 00 01 99 FE "},
    };
    for (const auto& c : cases) {
        const RequestFrame frame = BuildFrame(c.r, c.f);
        EXPECT_EQ(SentCommandText(frame.data(), frame.size()), c.text);
        const RequestFrame body = FrameBody(c.r, c.f);
        // FrameBody leaves the two check bytes at zero; BuildFrame is the one that delivers them
        // filled in.
        EXPECT_EQ(body[6], 0);
        EXPECT_EQ(body[7], 0);
    }
}

TEST(RequestFrames, CatalogueRecordAndLengths) {
    struct Case {
        Request r;
        int cmdType;
        int readTarget;
        TargetTiming timing;
        SendSequence seq;
        int recLength;
        int threshold;
        int cmdLenth;
    };
    // The last three columns are separate because they can differ: AddressQuery expects 7 bytes,
    // has a threshold of 6 and a cmdLenth of 7.
    const Case cases[] = {
        {Request::AlkalineVoltageRead, 2, 1, TargetTiming::BeforePortTest, SendSequence::A, 7, 7, 0},
        {Request::AcidicVoltageRead, 2, 2, TargetTiming::BeforePortTest, SendSequence::A, 7, 7, 0},
        {Request::ScalingRead, 2, 3, TargetTiming::AfterWrite, SendSequence::A, 7, 7, 0},
        {Request::VoltageAtPh0Read, 2, 4, TargetTiming::AfterWrite, SendSequence::A, 7, 7, 0},
        {Request::PhOffsetRead, 2, 5, TargetTiming::AfterWrite, SendSequence::A, 7, 7, 0},
        {Request::ParameterWrite, 3, 0, TargetTiming::Unchanged, SendSequence::B, 6, 6, 8},
        {Request::AddressChange, 5, 0, TargetTiming::Unchanged, SendSequence::B, 6, 6, 8},
        {Request::AddressQuery, 5, 0, TargetTiming::Unchanged, SendSequence::B, 7, 6, 7},
    };
    for (const auto& c : cases) {
        const CatalogueEntry& s = EntryOf(c.r);
        // Catches an entry filed under the wrong request. The three reads timed AfterWrite differ
        // from one another just in readTarget, so a mix-up is easy.
        EXPECT_EQ(s.request, c.r);
        EXPECT_EQ(s.cmdType, c.cmdType);
        EXPECT_EQ(s.readTarget, c.readTarget);
        EXPECT_EQ(s.targetTiming, c.timing);
        EXPECT_EQ(s.sequence, c.seq);
        // Empty fields will do here, since these lengths are fixed per request; the data query
        // below needs its register count.
        EXPECT_EQ(RecLengthOf(c.r, {}), c.recLength);
        EXPECT_EQ(ThresholdOf(c.r, {}), c.threshold);
        EXPECT_EQ(s.cmdLenth, c.cmdLenth);
    }
    // The data query waits for 5 + 2 bytes per register.
    EXPECT_EQ(EntryOf(Request::DataQuery).cmdType, 1);
    // Three registers give 5 + 2 * 3 = 11, seven give 19 and one gives 7.
    EXPECT_EQ(RecLengthOf(Request::DataQuery, Query(1, 3, 0, 3)), 11);
    EXPECT_EQ(ThresholdOf(Request::DataQuery, Query(1, 3, 0, 7)), 19);
    EXPECT_EQ(RecLengthOf(Request::DataQuery, Query(1, 3, 0, 1)), 7);
}

}  // namespace
}  // namespace ph
