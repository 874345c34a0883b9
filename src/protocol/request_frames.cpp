#include "protocol/request_frames.h"

#include "protocol/crc16.h"
#include "protocol/register_map.h"

namespace ph {

namespace {

using reg::kAddressQueryReply;
using reg::kAddressQueryThreshold;
using reg::kRegisterReadReply;
using reg::kWriteEchoReply;
using reg::kWriteThreshold;

constexpr CatalogueEntry kCatalogue[] = {
    {Request::DataQuery, SendSequence::A, kCmdDataQuery, kTargetNone, TargetTiming::Unchanged, 0,
     reg::kDataQueryReplyBase, reg::kDataQueryReplyBase, 0},
    {Request::AlkalineVoltageRead, SendSequence::A, kCmdRegisterRead, kTargetAlkalineVoltage,
     TargetTiming::BeforePortTest, reg::kOffsetBufferVoltage, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::AcidicVoltageRead, SendSequence::A, kCmdRegisterRead, kTargetAcidicVoltage,
     TargetTiming::BeforePortTest, reg::kOffsetBufferVoltage, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::ScalingRead, SendSequence::A, kCmdRegisterRead, kTargetScaling, TargetTiming::AfterWrite,
     reg::kOffsetScaling, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::VoltageAtPh0Read, SendSequence::A, kCmdRegisterRead, kTargetVoltageAtPh0,
     TargetTiming::AfterWrite, reg::kOffsetVoltageAtPh0, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::PhOffsetRead, SendSequence::A, kCmdRegisterRead, kTargetPhOffset, TargetTiming::AfterWrite,
     reg::kOffsetPhOffset, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::ParameterWrite, SendSequence::B, kCmdParameterWrite, kTargetNone, TargetTiming::Unchanged, 0,
     kWriteEchoReply, kWriteThreshold, 8},
    {Request::AddressChange, SendSequence::B, kCmdAddress, kTargetNone, TargetTiming::Unchanged, 0,
     kWriteEchoReply, kWriteThreshold, 8},
    {Request::AddressQuery, SendSequence::B, kCmdAddress, kTargetNone, TargetTiming::Unchanged, 0,
     kAddressQueryReply, kAddressQueryThreshold, 7},
};

}  // namespace

const CatalogueEntry& EntryOf(Request r) { return kCatalogue[static_cast<int>(r)]; }

void ApplyCrc(RequestFrame& frame) {
    const Crc16Result crc = Crc16(frame.data(), frame.size(), reg::kCrcCoveredLast);
    frame[6] = static_cast<std::uint8_t>(crc.HiByte);
    frame[7] = crc.LoByte;
}

RequestFrame FrameBody(Request r, const FrameFields& f) {
    RequestFrame frame{};
    switch (r) {
        case Request::DataQuery:
            frame = {f.station, f.function, 0, f.start, 0, f.dataLength, 0, 0};
            break;
        case Request::AlkalineVoltageRead:
        case Request::AcidicVoltageRead:
        case Request::ScalingRead:
        case Request::VoltageAtPh0Read:
        case Request::PhOffsetRead:
            frame = {f.station, f.function, 0, f.start, 0, 1, 0, 0};
            break;
        case Request::ParameterWrite: {
            const int reg = reg::kParameterBase + f.parameterIndex;
            frame = {f.station, reg::kFnWriteSingle, static_cast<std::uint8_t>(reg >> 8),
                     static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(f.value / 256),
                     static_cast<std::uint8_t>(f.value % 256), 0, 0};
            break;
        }
        case Request::AddressChange:
            frame = {f.station, reg::kFnWriteSingle, reg::kAddressRegister >> 8, reg::kAddressRegister & 0xFF,
                     0, f.newAddress, 0, 0};
            break;
        case Request::AddressQuery:
            frame = {reg::kAddressQueryStation, reg::kFnAddressQuery, reg::kAddressQueryRegister >> 8,
                     reg::kAddressQueryRegister & 0xFF, 0, 1, 0, 0};
            break;
    }
    return frame;
}

RequestFrame BuildFrame(Request r, const FrameFields& f) {
    RequestFrame frame = FrameBody(r, f);
    ApplyCrc(frame);
    return frame;
}

int RecLengthOf(Request r, const FrameFields& f) {
    if (r == Request::DataQuery) return reg::kDataQueryReplyBase + 2 * f.dataLength;
    return EntryOf(r).recLength;
}

int ThresholdOf(Request r, const FrameFields& f) {
    if (r == Request::DataQuery) return RecLengthOf(r, f);
    return EntryOf(r).threshold;
}

}  // namespace ph
