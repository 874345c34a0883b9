#include "protocol/client_request.h"

#include <algorithm>

#include "protocol/crc16.h"
#include "protocol/register_map.h"
#include "protocol/request_frames.h"

namespace ph {

namespace {

constexpr std::uint8_t kFnReadHolding = 3;
// A read reply's byte count is one byte: 125 registers is MODBUS's own cap.
constexpr int kMaxReadCount = 125;
// Stations past the address query's carry nothing on this line.
constexpr std::uint8_t kLastSensorStation = 249;

std::uint16_t WordAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

bool HasValidCheck(const std::uint8_t* rtu, std::size_t size) {
    if (size < 4) return false;
    const std::uint16_t crc = Crc16Value(rtu, size - 2);
    return rtu[size - 2] == (crc & 0xFF) && rtu[size - 1] == (crc >> 8);
}

std::optional<ExpectedReply> ExpectedReplyOfFrame(const RequestFrame& frame) {
    ExpectedReply e;
    e.station = frame[0];
    e.function = frame[1];
    e.request = frame;
    if (frame[1] == kFnReadHolding && frame[0] != reg::kAddressQueryStation) {
        const int count = WordAt(&frame[4]);
        if (count < 1 || count > kMaxReadCount) return std::nullopt;
        e.form = ReplyForm::Registers;
        e.length = static_cast<std::size_t>(reg::kDataQueryReplyBase + 2 * count);
        return e;
    }
    if (frame[1] == reg::kFnWriteSingle && frame[0] != reg::kAddressQueryStation) {
        e.form = ReplyForm::Echo;
        e.length = reg::kFrameSize;
        return e;
    }
    if (frame[1] == reg::kFnAddressQuery && frame[0] == reg::kAddressQueryStation) {
        // Only the query the window sends, byte for byte: the sensor's
        // answer to any other payload is unknown, and a frame of that
        // function made up by a client has no business on the line.
        if (frame != BuildFrame(Request::AddressQuery, FrameFields{})) return std::nullopt;
        e.form = ReplyForm::AddressQuery;
        e.length = reg::kAddressQueryReply;
        return e;
    }
    return std::nullopt;
}

ClientCheck CheckClientFrame(const std::uint8_t* rtu, std::size_t size, bool writes) {
    ClientCheck c;
    if (size < 2) return c;
    const std::uint8_t station = rtu[0];
    const std::uint8_t function = rtu[1];
    if (station == 0) {
        c.verdict = ClientVerdict::NoReply;
        return c;
    }
    if (station > reg::kAddressQueryStation ||
        (station > kLastSensorStation && function != reg::kFnAddressQuery && function != reg::kFnWriteSingle)) {
        c.verdict = ClientVerdict::Unreachable;
        return c;
    }
    if (size != static_cast<std::size_t>(reg::kFrameSize)) return c;
    std::copy(rtu, rtu + size, c.frame.begin());
    const auto expected = ExpectedReplyOfFrame(c.frame);
    if (!expected) return c;
    if (function == reg::kFnWriteSingle) {
        if (!writes) return c;
        c.addressChange = WordAt(rtu + 2) == reg::kAddressRegister;
        c.newAddress = rtu[5];
    }
    c.expected = *expected;
    c.verdict = ClientVerdict::Forward;
    return c;
}

ByteVector ExceptionFrame(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
    ByteVector f{station, static_cast<std::uint8_t>(function | 0x80), code};
    const std::uint16_t crc = Crc16Value(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

}  // namespace ph
