#pragma once

#include <array>
#include <cstdint>
#include <string>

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

struct CatalogueEntry {
    Request request;
    SendSequence sequence;
    std::int16_t cmdType;
    std::int16_t readTarget;     // kTargetNone: the record keeps its value
    TargetTiming targetTiming;
    int registerOffset;          // register reads: added to the start address
    int recLength;               // data query: base, + 2 per register
    int threshold;               // data query: equals RecLength
    int cmdLenth;                // 0: not written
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

// RecLength the sender arms for this request.
int RecLengthOf(Request r, const FrameFields& f);
int ThresholdOf(Request r, const FrameFields& f);

// Sets bytes 6 and 7 from the check over bytes 0..5.
void ApplyCrc(RequestFrame& frame);

}  // namespace ph
