#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/boxes.h"

namespace ph {

using RequestFrame = std::array<std::uint8_t, 8>;

// CmdType: what the last request asked, so the reply handler knows how to
// read the answer.
enum CmdTypeValue : std::int16_t {
    kCmdNone = 0,
    kCmdDataQuery = 1,
    kCmdRegisterRead = 2,
    kCmdParameterWrite = 3,
    kCmdAddress = 5,
};

// ReadTarget: the box a register read fills.
enum ReadTargetValue : std::int16_t {
    kTargetNone = 0,
    kTargetAlkalineVoltage = 1,
    kTargetAcidicVoltage = 2,
    kTargetScaling = 3,
    kTargetVoltageAtPh0 = 4,
    kTargetPhOffset = 5,
};

enum class Request {
    DataQuery,
    AlkalineVoltageRead,
    AcidicVoltageRead,
    ScalingRead,
    VoltageAtPh0Read,
    PhOffsetRead,
    ParameterWrite,
    AddressChange,
    AddressQuery,
};

enum class SendSequence { A, B };

// When a register read records its target: before the port is looked at,
// or only once the frame has gone out.
enum class TargetTiming { Unchanged, BeforePortTest, AfterWrite };

// Where the register word (bytes 2 and 3) and the count or value word
// (bytes 4 and 5) of a frame come from.
enum class Word {
    Fixed,              // the row's own number
    Start,              // FrameFields::start (reads: start + offset already)
    ParameterRegister,  // the parameter base + FrameFields::parameterIndex
    DataLength,         // FrameFields::dataLength
    Value,              // FrameFields::value
    NewAddress,         // FrameFields::newAddress
};

// What a checking master accepts as the answer.
enum class ReplyForm {
    Registers,     // 5 + 2n bytes: station, function, byte count, n words, check
    Echo,          // the 8-byte request itself
    AddressQuery,  // 7 bytes from the query station, the address in byte 3
};

// A number of one meaning: made only by naming it (RecLength{7}), so two
// numbers swapped in a catalogue row do not compile; read as the number.
template <typename T, typename Meaning>
struct Named {
    constexpr explicit Named(T v) : value(v) {}
    constexpr operator T() const { return value; }
    T value;
};
using Station = Named<std::uint8_t, struct StationMeaning>;         // 0: the station typed
using Function = Named<std::uint8_t, struct FunctionMeaning>;       // 0: the function typed
using RegisterFixed = Named<std::uint16_t, struct RegisterFixedMeaning>;
using RegisterOffset = Named<int, struct RegisterOffsetMeaning>;    // reads: added to the start
using CountFixed = Named<std::uint16_t, struct CountFixedMeaning>;
using RecLength = Named<int, struct RecLengthMeaning>;              // registers: base, + 2 each
using Threshold = Named<int, struct ThresholdMeaning>;              // registers: equals RecLength
using CmdLength = Named<int, struct CmdLengthMeaning>;              // 0: not written
using WriteIndex = Named<int, struct WriteIndexMeaning>;            // cmdSet(i); -1: read only

// What the window records for the reply.
struct RecordSpec {
    CmdTypeValue cmdType;
    ReadTargetValue readTarget;  // kTargetNone: the record keeps its value
    TargetTiming targetTiming;
};

// Bytes 0..5 of the frame.
struct FrameSpec {
    Station station;
    Function function;
    Word registerWord;
    RegisterFixed registerFixed;  // Word::Fixed
    RegisterOffset registerOffset;
    Word countWord;
    CountFixed countFixed;        // Word::Fixed
};

// What comes back, and what the window arms for it.
struct ReplySpec {
    ReplyForm form;
    RecLength recLength;
    Threshold threshold;
    CmdLength cmdLenth;
};

// A register read's box in the window and its parameter name for
// scripts; empty for the other requests.
struct ReadSpec {
    std::optional<Box> box;
    const char* parameter;  // nullptr: no name
    WriteIndex writeIndex;
};

// One row per request: the frame bytes, the record the window keeps for
// the reply, what a checking master waits for, and for a register read
// the box it fills and the name scripts give it.
struct CatalogueEntry {
    Request request;
    SendSequence sequence;
    RecordSpec record;
    FrameSpec frame;
    ReplySpec reply;
    ReadSpec read;
};

// The catalogue of the nine requests.
const CatalogueEntry& EntryOf(Request r);

// The operator's entries, already converted to bytes.
struct FrameFields {
    std::uint8_t station = 0;     // byte 0 (current address for the change)
    std::uint8_t function = 0;    // byte 1 of the data query and reads
    std::uint8_t start = 0;       // data query: start; reads: start + offset
    std::uint8_t dataLength = 0;  // data query: register count
    int parameterIndex = 0;       // cmdSet(i)
    std::uint16_t value = 0;      // parameter write value
    std::uint8_t newAddress = 0;  // address change
};

// Bytes 0..5 from the catalogue; bytes 6 and 7 stay 0 for the check.
RequestFrame FrameBody(Request r, const FrameFields& f);

// FrameBody with the check appended.
RequestFrame BuildFrame(Request r, const FrameFields& f);

// The registers a read asks for (the count word of a Registers row).
int RegisterCountOf(Request r, const FrameFields& f);

// RecLength the sender arms for this request.
int RecLengthOf(Request r, const FrameFields& f);
int ThresholdOf(Request r, const FrameFields& f);

// Sets bytes 6 and 7 from the check over bytes 0..5.
void ApplyCrc(RequestFrame& frame);

// The sensor's parameters by the names scripts use (the catalogue rows
// that carry one): the read that fetches each and, for the writable ones,
// the cmdSet index that writes it.
struct ParameterEntry {
    const char* name;
    Request read;
    int writeIndex;  // -1: read only
};
const ParameterEntry* FindParameter(std::string_view name);

// The box the register read with this ReadTarget fills, if any.
std::optional<Box> BoxOfReadTarget(std::int16_t readTarget);

}  // namespace ph
