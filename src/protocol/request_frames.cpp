#include "protocol/request_frames.h"

#include "protocol/crc16.h"
#include "protocol/register_map.h"

#include <iterator>

namespace ph {

namespace {

using reg::kAddressQueryReply;
using reg::kAddressQueryThreshold;
using reg::kRegisterReadReply;
using reg::kWriteEchoReply;
using reg::kWriteThreshold;

using reg::kDataQueryReplyBase;
using Seq = SendSequence;
using TT = TargetTiming;
using RF = ReplyForm;
constexpr std::uint8_t kTyped = 0;

// Adding a request, a register read for instance, is one row here and
// one name in Request.
constexpr CatalogueEntry kCatalogue[] = {
    // request, sequence, CmdType, ReadTarget, target timing,
    // station, function, register word, fixed, offset, count word, fixed,
    // reply, RecLength, threshold, CmdLenth
    {Request::DataQuery, Seq::A, kCmdDataQuery, kTargetNone, TT::Unchanged,
     kTyped, kTyped, Word::Start, 0, 0, Word::DataLength, 0,
     RF::Registers, kDataQueryReplyBase, kDataQueryReplyBase, 0},
    {Request::AlkalineVoltageRead, Seq::A, kCmdRegisterRead, kTargetAlkalineVoltage, TT::BeforePortTest,
     kTyped, kTyped, Word::Start, 0, reg::kOffsetBufferVoltage, Word::Fixed, 1,
     RF::Registers, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::AcidicVoltageRead, Seq::A, kCmdRegisterRead, kTargetAcidicVoltage, TT::BeforePortTest,
     kTyped, kTyped, Word::Start, 0, reg::kOffsetBufferVoltage, Word::Fixed, 1,
     RF::Registers, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::ScalingRead, Seq::A, kCmdRegisterRead, kTargetScaling, TT::AfterWrite,
     kTyped, kTyped, Word::Start, 0, reg::kOffsetScaling, Word::Fixed, 1,
     RF::Registers, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::VoltageAtPh0Read, Seq::A, kCmdRegisterRead, kTargetVoltageAtPh0, TT::AfterWrite,
     kTyped, kTyped, Word::Start, 0, reg::kOffsetVoltageAtPh0, Word::Fixed, 1,
     RF::Registers, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::PhOffsetRead, Seq::A, kCmdRegisterRead, kTargetPhOffset, TT::AfterWrite,
     kTyped, kTyped, Word::Start, 0, reg::kOffsetPhOffset, Word::Fixed, 1,
     RF::Registers, kRegisterReadReply, kRegisterReadReply, 0},
    {Request::ParameterWrite, Seq::B, kCmdParameterWrite, kTargetNone, TT::Unchanged,
     kTyped, reg::kFnWriteSingle, Word::ParameterRegister, 0, 0, Word::Value, 0,
     RF::Echo, kWriteEchoReply, kWriteThreshold, 8},
    {Request::AddressChange, Seq::B, kCmdAddress, kTargetNone, TT::Unchanged,
     kTyped, reg::kFnWriteSingle, Word::Fixed, reg::kAddressRegister, 0, Word::NewAddress, 0,
     RF::Echo, kWriteEchoReply, kWriteThreshold, 8},
    {Request::AddressQuery, Seq::B, kCmdAddress, kTargetNone, TT::Unchanged,
     reg::kAddressQueryStation, reg::kFnAddressQuery, Word::Fixed, reg::kAddressQueryRegister, 0, Word::Fixed, 1,
     RF::AddressQuery, kAddressQueryReply, kAddressQueryThreshold, 7},
};

constexpr bool RowsInRequestOrder() {
    int i = 0;
    for (const CatalogueEntry& e : kCatalogue) {
        if (static_cast<int>(e.request) != i++) return false;
    }
    return true;
}
static_assert(RowsInRequestOrder(), "EntryOf indexes the catalogue by Request");

constexpr ParameterEntry kParameters[] = {
    {"coefficient", Request::ScalingRead, 0},
    {"ph0-voltage", Request::VoltageAtPh0Read, 1},
    {"offset", Request::PhOffsetRead, 2},
    {"voltage", Request::AlkalineVoltageRead, -1},
};

std::uint16_t WordOf(Word w, std::uint16_t fixed, const FrameFields& f) {
    switch (w) {
        case Word::Fixed: return fixed;
        case Word::Start: return f.start;
        case Word::ParameterRegister:
            return static_cast<std::uint16_t>(reg::kParameterBase + f.parameterIndex);
        case Word::DataLength: return f.dataLength;
        case Word::Value: return f.value;
        case Word::NewAddress: return f.newAddress;
    }
    return 0;
}

}  // namespace

const CatalogueEntry& EntryOf(Request r) { return kCatalogue[static_cast<int>(r)]; }

void ApplyCrc(RequestFrame& frame) {
    const Crc16Result crc = Crc16(frame.data(), frame.size(), reg::kCrcCoveredLast);
    frame[6] = static_cast<std::uint8_t>(crc.HiByte);
    frame[7] = crc.LoByte;
}

RequestFrame FrameBody(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    const std::uint16_t reg = WordOf(e.registerWord, e.registerFixed, f);
    const std::uint16_t count = WordOf(e.countWord, e.countFixed, f);
    return {e.station != kTyped ? e.station : f.station,
            e.function != kTyped ? e.function : f.function,
            static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF),
            0,
            0};
}

int RegisterCountOf(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    return e.reply == ReplyForm::Registers ? WordOf(e.countWord, e.countFixed, f) : 0;
}

RequestFrame BuildFrame(Request r, const FrameFields& f) {
    RequestFrame frame = FrameBody(r, f);
    ApplyCrc(frame);
    return frame;
}

// The register reads other than the data query keep the catalogue's 7
// (one register), so only the data query's length follows its count.
int RecLengthOf(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    if (e.countWord == Word::DataLength) return e.recLength + 2 * f.dataLength;
    return e.recLength;
}

int ThresholdOf(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    if (e.countWord == Word::DataLength) return RecLengthOf(r, f);
    return e.threshold;
}

const ParameterEntry* FindParameter(std::string_view name) {
    for (const ParameterEntry& p : kParameters) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

const ParameterEntry* ParameterByWriteIndex(int index) {
    for (const ParameterEntry& p : kParameters) {
        if (p.writeIndex == index) return &p;
    }
    return nullptr;
}

const ParameterEntry* ParametersBegin() { return std::begin(kParameters); }
const ParameterEntry* ParametersEnd() { return std::end(kParameters); }

}  // namespace ph
