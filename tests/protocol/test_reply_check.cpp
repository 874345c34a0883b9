#include <gtest/gtest.h>

#include <sstream>

#include "protocol/crc16.h"
#include "protocol/data_query.h"
#include "protocol/reply_check.h"
#include "protocol/reply_decoder.h"

namespace ph {
namespace {

const std::vector<ValueRegister> kSensorRegisters = {kPhRegister, kRawVoltageRegister, kAnalysisVoltageRegister};

ByteVector B(const std::string& hex) {
    ByteVector out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

ByteVector WithCrc(ByteVector v) {
    const std::uint16_t crc = Crc16Value(v.data(), v.size());
    v.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    v.push_back(static_cast<std::uint8_t>(crc >> 8));
    return v;
}

ByteVector Cat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

FrameFields Query(int station) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(station);
    f.function = 3;
    f.dataLength = 3;
    return f;
}

TEST(ReplyCheck, ExpectedFormsOfTheRequests) {
    EXPECT_EQ(ExpectedReplyOf(Request::DataQuery, Query(1)).length, 11u);
    FrameFields one = Query(7);
    one.start = 4;
    const ExpectedReply read = ExpectedReplyOf(Request::ScalingRead, one);
    EXPECT_EQ(read.length, 7u);
    EXPECT_EQ(read.station, 7);
    EXPECT_EQ(ExpectedReplyOf(Request::ParameterWrite, Query(1)).length, 8u);
    EXPECT_EQ(ExpectedReplyOf(Request::AddressChange, Query(1)).form, ReplyForm::Echo);
    const ExpectedReply q = ExpectedReplyOf(Request::AddressQuery, {});
    EXPECT_EQ(q.length, 7u);
    EXPECT_EQ(q.station, 250);
    EXPECT_EQ(q.function, 0x25);
}

TEST(ReplyCheck, FramerFindsTheReplyOrNamesTheFault) {
    const ByteVector good = WithCrc(B("01 03 06 02 BC FF 9C 00 0A"));
    ByteVector spoiled = good;
    spoiled.back() ^= 0xFF;
    const ByteVector other = WithCrc(B("02 03 06 02 BC FF 9C 00 0A"));
    const ByteVector exception = WithCrc(B("01 83 02"));
    const ByteVector otherFunction = WithCrc(B("01 04 06 02 BC FF 9C 00 0A"));
    const ByteVector otherException = WithCrc(B("02 83 02"));
    const ByteVector otherCount = WithCrc(B("01 03 04 02 BC FF 9C"));
    struct Case {
        const char* name;
        ByteVector bytes;
        std::size_t pieces;  // fed in this many parts
        bool found;
        ReplyFault fault;
        std::size_t trailing;
    };
    const Case cases[] = {
        {"clean", good, 1, true, ReplyFault::None, 0},
        {"in single bytes", good, good.size(), true, ReplyFault::None, 0},
        {"garbage before", Cat({B("FF 01 03 55 01"), good}), 3, true, ReplyFault::None, 0},
        {"bad check, then a good copy", Cat({spoiled, good}), 2, true, ReplyFault::None, 0},
        {"bytes after it", Cat({good, B("AA BB")}), 1, true, ReplyFault::None, 2},
        {"exception", exception, 1, true, ReplyFault::Exception, 0},
        {"bad check only", spoiled, 1, false, ReplyFault::Crc, 0},
        {"another station", other, 1, false, ReplyFault::Mismatch, 0},
        {"another station in single bytes", other, other.size(), false, ReplyFault::Mismatch, 0},
        {"another function", otherFunction, 1, false, ReplyFault::Mismatch, 0},
        {"another station's exception", Cat({B("FF"), otherException}), 2, false, ReplyFault::Mismatch, 0},
        {"another station, then ours", Cat({other, good}), 2, true, ReplyFault::None, 0},
        {"our station, a byte count not ours", otherCount, 1, false, ReplyFault::Length, 0},
        {"cut short", ByteVector(good.begin(), good.begin() + 7), 1, false, ReplyFault::Length, 0},
        {"nothing", {}, 1, false, ReplyFault::Timeout, 0},
    };
    for (const auto& c : cases) {
        ReplyFramer framer(ExpectedReplyOf(Request::DataQuery, Query(1)));
        const std::size_t step = c.bytes.empty() ? 1 : (c.bytes.size() + c.pieces - 1) / c.pieces;
        for (std::size_t i = 0; i < c.bytes.size(); i += step) {
            framer.feed(c.bytes.data() + i, std::min(step, c.bytes.size() - i));
        }
        EXPECT_EQ(framer.complete(), c.found) << c.name;
        if (!c.found) {
            EXPECT_EQ(framer.faultWithoutFrame(), c.fault) << c.name;
            continue;
        }
        EXPECT_EQ(framer.isException(), c.fault == ReplyFault::Exception) << c.name;
        EXPECT_EQ(framer.trailing(), c.trailing) << c.name;
        if (!framer.isException()) {
            const auto m = DecodeValues(framer.frame(), kSensorRegisters);
            ASSERT_TRUE(m) << c.name;
            EXPECT_EQ(*m, Measurement::Of({700, -100, 10}));
        }
    }
}

// Noise without pause: the framer keeps only what may still start a frame,
// and the reply behind a megabyte of it is still found.
TEST(ReplyCheck, FramerHoldsLittleUnderAFlood) {
    ReplyFramer framer(ExpectedReplyOf(Request::DataQuery, Query(1)));
    std::uint32_t x = 12345;
    ByteVector noise(256);
    std::size_t most = 0;
    for (int i = 0; i < 4096; ++i) {
        for (auto& b : noise) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        framer.feed(noise.data(), noise.size());
        ASSERT_FALSE(framer.complete()) << "noise taken for the reply";
        most = std::max(most, framer.held());
    }
    EXPECT_LT(most, 8192u);
    EXPECT_EQ(framer.received(), 4096u * 256u);
    const ByteVector good = WithCrc(B("01 03 06 02 BC FF 9C 00 0A"));
    // Enough bytes to close any candidate the noise left open.
    const ByteVector pad(300, 0x00);
    framer.feed(pad.data(), pad.size());
    EXPECT_TRUE(framer.feed(good.data(), good.size()));
}

TEST(ReplyCheck, EchoMustRepeatTheRequest) {
    FrameFields f;
    f.station = 1;
    f.value = 8;
    const ExpectedReply e = ExpectedReplyOf(Request::ParameterWrite, f);
    ReplyFramer wrong(e);
    const ByteVector other = WithCrc(B("01 06 0A 04 00 09"));
    wrong.feed(other.data(), other.size());
    EXPECT_FALSE(wrong.complete());
    ReplyFramer right(e);
    right.feed(e.request.data(), e.request.size());
    EXPECT_TRUE(right.complete());
}

TEST(ReplyCheck, ExceptionNames) {
    EXPECT_EQ(ExceptionName(2), "illegal data address");
    EXPECT_EQ(ExceptionName(0x42), "exception code 66");
    EXPECT_EQ(ExceptionToken(2), "illegal-data-address");
    EXPECT_EQ(ExceptionToken(0x0B), "gateway-target-device-failed-to-respond");
}

TEST(ReplyCheck, MeasurementUsesTheWindowsSlotsWithADot) {
    // pH unsigned hundredths, the voltages signed, as the window's slots.
    const auto m = DecodeValues(WithCrc(B("01 03 06 FF FF 80 00 7F FF")), kSensorRegisters);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, Measurement::Of({65535, -32768, 32767}));
    EXPECT_EQ(SlotText(0, 65535, NumberFormat{"."}), "655.35");
    // A reply too short for the registers asked has no values.
    EXPECT_FALSE(DecodeValues(WithCrc(B("01 03 04 FF FF 80 00")), kSensorRegisters));
    const std::vector<ValueRegister> four = {kPhRegister, kRawVoltageRegister, kAnalysisVoltageRegister, {3, true, 1}};
    EXPECT_FALSE(DecodeValues(WithCrc(B("01 03 06 FF FF 80 00 7F FF")), four));
    EXPECT_EQ(*DecodeValues(WithCrc(B("01 03 08 02 BC FF 9C 00 0A FF F6")), four), Measurement::Of({700, -100, 10, -10}));
    EXPECT_EQ(DataQueryRegisters(four), 4);
    const auto r = DecodeFirstRegister(WithCrc(B("01 03 02 EA 99")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, -5479);
    EXPECT_EQ(r->word, 60057);
}

}  // namespace
}  // namespace ph
