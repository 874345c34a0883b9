#include <gtest/gtest.h>

#include "protocol/hex_text.h"
#include "protocol/request_frames.h"

namespace ph {
namespace {

FrameFields Query(int station, int function, int start, int length) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(station);
    f.function = static_cast<std::uint8_t>(function);
    f.start = static_cast<std::uint8_t>(start);
    f.dataLength = static_cast<std::uint8_t>(length);
    return f;
}

FrameFields Write(int station, int index, int value) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(station);
    f.parameterIndex = index;
    f.value = static_cast<std::uint16_t>(value);
    return f;
}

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
        EXPECT_EQ(body[6], 0);
        EXPECT_EQ(body[7], 0);
    }
}

// What the window arms its receive event with: only the data query's
// length follows the count it asks for.
TEST(RequestFrames, ReplyLengthsFollowTheCount) {
    EXPECT_EQ(RecLengthOf(Request::DataQuery, Query(1, 3, 0, 3)), 11);
    EXPECT_EQ(ThresholdOf(Request::DataQuery, Query(1, 3, 0, 7)), 19);
    EXPECT_EQ(RecLengthOf(Request::DataQuery, Query(1, 3, 0, 1)), 7);
    EXPECT_EQ(RegisterCountOf(Request::DataQuery, Query(1, 3, 0, 3)), 3);
    EXPECT_EQ(RecLengthOf(Request::ScalingRead, Query(1, 3, 4, 3)), 7);
    EXPECT_EQ(RegisterCountOf(Request::ScalingRead, Query(1, 3, 4, 3)), 1);
    EXPECT_EQ(RegisterCountOf(Request::ParameterWrite, Write(1, 0, 8)), 0);
}

// Code picks a parameter by its read, a user by its name: both reach the
// same row, with the cmdSet index that writes it.
TEST(RequestFrames, ParametersByReadAndByName) {
    const struct {
        Request read;
        const char* name;
        int writeIndex;
    } cases[] = {
        {Request::ScalingRead, "coefficient", 0},
        {Request::VoltageAtPh0Read, "ph0-voltage", 1},
        {Request::PhOffsetRead, "offset", 2},
        {Request::AlkalineVoltageRead, "voltage", -1},
    };
    for (const auto& c : cases) {
        const ParameterEntry& p = ParameterOfRead(c.read);
        EXPECT_STREQ(p.name, c.name);
        EXPECT_EQ(p.read, c.read) << c.name;
        EXPECT_EQ(p.writeIndex, c.writeIndex) << c.name;
        EXPECT_EQ(FindParameter(c.name), &p) << c.name;
    }
    EXPECT_EQ(&ParameterOf<Request::PhOffsetRead>(), FindParameter("offset"));
    EXPECT_EQ(FindParameter("Offset"), nullptr);
    EXPECT_EQ(FindParameter("ph"), nullptr);
}

}  // namespace
}  // namespace ph
