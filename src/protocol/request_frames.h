#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// One row per request: the frame bytes, the record the window keeps for
// the reply, and what a checking master waits for.
struct CatalogueEntry {
    Request request;
    SendSequence sequence;
    std::int16_t cmdType;
    std::int16_t readTarget;     // kTargetNone: the record keeps its value
    TargetTiming targetTiming;
    std::uint8_t station;        // 0: the station typed
    std::uint8_t function;       // 0: the function typed
    Word registerWord;
    std::uint16_t registerFixed; // Word::Fixed
    int registerOffset;          // register reads: added to the start address
    Word countWord;
    std::uint16_t countFixed;    // Word::Fixed
    ReplyForm reply;
    int recLength;               // the window's RecLength (registers: base, + 2 each)
    int threshold;               // registers: equals RecLength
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

// The registers a read asks for (the count word of a Registers row).
int RegisterCountOf(Request r, const FrameFields& f);

// RecLength the sender arms for this request.
int RecLengthOf(Request r, const FrameFields& f);
int ThresholdOf(Request r, const FrameFields& f);

// Sets bytes 6 and 7 from the check over bytes 0..5.
void ApplyCrc(RequestFrame& frame);

// The sensor's parameters by the names scripts use: the read that fetches
// each and, for the writable ones, the cmdSet index that writes it.
struct ParameterEntry {
    const char* name;
    Request read;
    int writeIndex;  // -1: read only
};
const ParameterEntry* FindParameter(std::string_view name);
const ParameterEntry* ParameterByWriteIndex(int index);
// Every parameter, in the order help texts list them.
const ParameterEntry* ParametersBegin();
const ParameterEntry* ParametersEnd();

}  // namespace ph
