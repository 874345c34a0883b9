/*
 * Turns a named request and the operator's numbers into the 8-byte frame to send, and works out
 * the reply length and threshold that go with it. A compile-time table holds one row per request;
 * EntryOf finds the row by position, and the frame and length functions combine it with a
 * FrameFields. BuildFrame runs FrameBody first and ApplyCrc last, since the check covers the bytes
 * before it. FindParameter and BoxOfReadTarget search the same rows by script name or read target.
 */
#include "protocol/request_frames.h"

#include "protocol/crc16.h"
#include "protocol/register_map.h"

#include <vector>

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
// Zero in a row's station or function column means the byte comes from FrameFields, so a row
// cannot prescribe 0 itself for either.
constexpr std::uint8_t kTyped = 0;
constexpr Station kStationTyped{kTyped};
constexpr Function kFunctionTyped{kTyped};
constexpr RegisterFixed kNoRegister{0};
constexpr RegisterOffset kNoOffset{0};
constexpr CountFixed kNoCount{0};
constexpr ReadSpec kNotARead{std::nullopt, nullptr, WriteIndex{-1}};

// Adding a request is one row here and one name in Request; a register
// read that fills a box of the window names the box and, for scripts,
// its parameter.
constexpr CatalogueEntry kCatalogue[] = {
    {Request::DataQuery, Seq::A, {kCmdDataQuery, kTargetNone, TT::Unchanged},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, kNoOffset, Word::DataLength, kNoCount},
     {RF::Registers, RecLength{kDataQueryReplyBase}, Threshold{kDataQueryReplyBase}, CmdLength{0}}, kNotARead},
    {Request::AlkalineVoltageRead, Seq::A, {kCmdRegisterRead, kTargetAlkalineVoltage, TT::BeforePortTest},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, RegisterOffset{reg::kOffsetBufferVoltage}, Word::Fixed,
      CountFixed{1}},
     {RF::Registers, RecLength{kRegisterReadReply}, Threshold{kRegisterReadReply}, CmdLength{0}},
     {Box::SetValueH, "voltage", WriteIndex{-1}}},
    {Request::AcidicVoltageRead, Seq::A, {kCmdRegisterRead, kTargetAcidicVoltage, TT::BeforePortTest},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, RegisterOffset{reg::kOffsetBufferVoltage}, Word::Fixed,
      CountFixed{1}},
     {RF::Registers, RecLength{kRegisterReadReply}, Threshold{kRegisterReadReply}, CmdLength{0}},
     {Box::SetValueL, nullptr, WriteIndex{-1}}},
    {Request::ScalingRead, Seq::A, {kCmdRegisterRead, kTargetScaling, TT::AfterWrite},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, RegisterOffset{reg::kOffsetScaling}, Word::Fixed,
      CountFixed{1}},
     {RF::Registers, RecLength{kRegisterReadReply}, Threshold{kRegisterReadReply}, CmdLength{0}},
     {Box::SetValue0, "coefficient", WriteIndex{0}}},
    {Request::VoltageAtPh0Read, Seq::A, {kCmdRegisterRead, kTargetVoltageAtPh0, TT::AfterWrite},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, RegisterOffset{reg::kOffsetVoltageAtPh0}, Word::Fixed,
      CountFixed{1}},
     {RF::Registers, RecLength{kRegisterReadReply}, Threshold{kRegisterReadReply}, CmdLength{0}},
     {Box::SetValue1, "ph0-voltage", WriteIndex{1}}},
    {Request::PhOffsetRead, Seq::A, {kCmdRegisterRead, kTargetPhOffset, TT::AfterWrite},
     {kStationTyped, kFunctionTyped, Word::Start, kNoRegister, RegisterOffset{reg::kOffsetPhOffset}, Word::Fixed,
      CountFixed{1}},
     {RF::Registers, RecLength{kRegisterReadReply}, Threshold{kRegisterReadReply}, CmdLength{0}},
     {Box::SetValue2, "offset", WriteIndex{2}}},
    {Request::ParameterWrite, Seq::B, {kCmdParameterWrite, kTargetNone, TT::Unchanged},
     {kStationTyped, Function{reg::kFnWriteSingle}, Word::ParameterRegister, kNoRegister, kNoOffset, Word::Value,
      kNoCount},
     {RF::Echo, RecLength{kWriteEchoReply}, Threshold{kWriteThreshold}, CmdLength{8}}, kNotARead},
    {Request::AddressChange, Seq::B, {kCmdAddress, kTargetNone, TT::Unchanged},
     {kStationTyped, Function{reg::kFnWriteSingle}, Word::Fixed, RegisterFixed{reg::kAddressRegister}, kNoOffset,
      Word::NewAddress, kNoCount},
     {RF::Echo, RecLength{kWriteEchoReply}, Threshold{kWriteThreshold}, CmdLength{8}}, kNotARead},
    {Request::AddressQuery, Seq::B, {kCmdAddress, kTargetNone, TT::Unchanged},
     {Station{reg::kAddressQueryStation}, Function{reg::kFnAddressQuery}, Word::Fixed,
      RegisterFixed{reg::kAddressQueryRegister}, kNoOffset, Word::Fixed, CountFixed{1}},
     {RF::AddressQuery, RecLength{kAddressQueryReply}, Threshold{kAddressQueryThreshold}, CmdLength{7}}, kNotARead},
};

// Compares each row's Request value with its position: DataQuery must sit at 0, ParameterWrite at
// 6. Two swapped rows stop the build instead of sending one request's frame under another's name.
constexpr bool RowsInRequestOrder() {
    int i = 0;
    for (const CatalogueEntry& e : kCatalogue) {
        if (static_cast<int>(e.request) != i++) return false;
    }
    return true;
}
static_assert(RowsInRequestOrder(), "EntryOf indexes the catalogue by Request");

// Steps while the texts agree, then compares the characters it stopped at: "offset" and "offsets"
// end on the terminator against an s, so they differ. Neither pointer may be null.
constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// What the typed numbers cannot say: a row that fills a box is a register
// read with a target of its own, a name belongs to such a row and appears
// once, and a writable one writes a parameter that exists.
constexpr bool ReadsAreConsistent() {
    for (const CatalogueEntry& e : kCatalogue) {
        const bool fillsBox = e.read.box.has_value();
        if (fillsBox != (e.record.cmdType == kCmdRegisterRead)) return false;
        if (fillsBox && e.record.readTarget == kTargetNone) return false;
        if (e.read.parameter && !fillsBox) return false;
        if (e.read.writeIndex >= reg::kParameterCount || (e.read.writeIndex >= 0 && !e.read.parameter)) return false;
        for (const CatalogueEntry& o : kCatalogue) {
            if (&o == &e) continue;
            // BoxOfReadTarget returns the first match, so with two reads sharing a target it would
            // report the wrong box for one of them.
            if (fillsBox && o.record.readTarget == e.record.readTarget) return false;
            if (e.read.parameter && o.read.parameter && SameText(e.read.parameter, o.read.parameter)) return false;
        }
    }
    return true;
}
static_assert(ReadsAreConsistent(), "a register read's box, target and name go together");

std::uint16_t WordOf(Word w, std::uint16_t fixed, const FrameFields& f) {
    switch (w) {
        case Word::Fixed: return fixed;
        // The row's registerOffset is not added here, because a read's start arrives with it
        // included and it would count twice. Start is one byte, so the register's high byte is 0.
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

// Plain indexing with no range check: r has to be a Request that has a row. The reference is to
// static storage and stays valid.
const CatalogueEntry& EntryOf(Request r) { return kCatalogue[static_cast<int>(r)]; }

// Needs bytes 0 to 5 in their final form; a change to one of them afterwards makes the check stale
// until this runs again.
void ApplyCrc(RequestFrame& frame) {
    const Crc16Result crc = Crc16(frame.data(), frame.size(), reg::kCrcCoveredLast);
    frame[6] = static_cast<std::uint8_t>(crc.HiByte);
    frame[7] = crc.LoByte;
}

// Both words go out high byte first: a ParameterWrite of 300 (0x012C) puts 1 in byte 4 and 44 in
// byte 5.
RequestFrame FrameBody(Request r, const FrameFields& f) {
    const FrameSpec& e = EntryOf(r).frame;
    const std::uint16_t reg = WordOf(e.registerWord, e.registerFixed, f);
    const std::uint16_t count = WordOf(e.countWord, e.countFixed, f);
    return {e.station != kTyped ? e.station.value : f.station,
            e.function != kTyped ? e.function.value : f.function,
            static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF),
            0,
            0};
}

// The reply form decides, because the count word means something else in a write: a ParameterWrite
// of 300 carries 300 there, yet reads no registers and gives 0.
int RegisterCountOf(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    return e.reply.form == ReplyForm::Registers ? WordOf(e.frame.countWord, e.frame.countFixed, f) : 0;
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
    // Two bytes per register: a data query for 10 registers adds 20 to the row's base, and one for
    // 0 leaves the base alone.
    if (e.frame.countWord == Word::DataLength) return e.reply.recLength + 2 * f.dataLength;
    return e.reply.recLength;
}

// The data query's row holds only the base, so its threshold has to grow with the count as
// RecLengthOf does. The other rows state a threshold of their own, which for writes is a separate
// number from recLength.
int ThresholdOf(Request r, const FrameFields& f) {
    const CatalogueEntry& e = EntryOf(r);
    if (e.frame.countWord == Word::DataLength) return RecLengthOf(r, f);
    return e.reply.threshold;
}

// Matches the whole name, case included: "offset" gives PhOffsetRead with write index 2, "voltage"
// gives AlkalineVoltageRead with -1, and an unknown or empty name gives nullptr. The list does not
// change after the first call, so callers may keep the pointer while the program runs.
const ParameterEntry* FindParameter(std::string_view name) {
    // Built once from the rows that carry a name.
    static const std::vector<ParameterEntry> parameters = [] {
        std::vector<ParameterEntry> all;
        for (const CatalogueEntry& e : kCatalogue) {
            if (e.read.parameter) all.push_back({e.read.parameter, e.request, e.read.writeIndex});
        }
        return all;
    }();
    for (const ParameterEntry& p : parameters) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

// Target 3 gives SetValue0. kTargetNone and numbers no row uses give nullopt; ReadsAreConsistent
// keeps kTargetNone out of the rows that have a box.
std::optional<Box> BoxOfReadTarget(std::int16_t readTarget) {
    for (const CatalogueEntry& e : kCatalogue) {
        if (e.read.box && e.record.readTarget == readTarget) return e.read.box;
    }
    return std::nullopt;
}

}  // namespace ph
