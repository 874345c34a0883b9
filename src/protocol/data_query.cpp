/*
 * Builds the register-read requests, estimates their time on the line and decodes the replies. A
 * register table links the two ends: DataQueryRegisters turns its highest offset into a count, and
 * DecodeValues uses that same count to check a reply before indexing into it. Decoded words stay
 * scaled integers, since decimals is not applied here.
 */
#include "protocol/data_query.h"

#include <algorithm>

#include "protocol/register_map.h"

namespace ph {

namespace {

using std::chrono::microseconds;

// MODBUS RTU counts 11 bits per character for its timing rules.
constexpr long kBitsPerChar = 11;

microseconds Chars(double chars, int baud) {
    return microseconds(static_cast<long long>(chars * kBitsPerChar * 1000000.0 / baud));
}

}  // namespace

// Offsets 0 and 2 give 3, as the gap is read too; an empty table gives 0.
int DataQueryRegisters(const std::vector<ValueRegister>& registers) {
    int n = 0;
    for (const ValueRegister& r : registers) n = std::max(n, r.offset + 1);
    return n;
}

std::optional<Measurement> DecodeValues(const std::vector<std::uint8_t>& reply,
                                        const std::vector<ValueRegister>& registers) {
    const int n = DataQueryRegisters(registers);
    // Three registers need 11 bytes and a byte count of at least 6. The size is tested before
    // reply[2] is read.
    if (registers.size() > kMaxValues || reply.size() < static_cast<std::size_t>(5 + 2 * n) || reply[2] < 2 * n) {
        return std::nullopt;
    }
    Measurement m;
    for (const ValueRegister& r : registers) {
        // High byte first: FF 38 is 65336, which a signed register turns into -200.
        const unsigned word = reply[3 + 2 * r.offset] * 256u + reply[4 + 2 * r.offset];
        m.value[m.count++] = r.isSigned && word > 32767 ? static_cast<std::int32_t>(word) - 65536
                                                        : static_cast<std::int32_t>(word);
    }
    return m;
}

FrameFields DataQueryFields(int address, int registers) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(address);
    f.function = 3;
    f.start = 0;
    f.dataLength = static_cast<std::uint8_t>(registers);
    return f;
}

FrameFields DataQueryFields(int address) { return DataQueryFields(address, 3); }

FrameFields ParameterReadFields(Request read, int address) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(address);
    f.function = 3;
    f.start = static_cast<std::uint8_t>(EntryOf(read).frame.registerOffset);
    f.dataLength = 1;
    return f;
}

std::chrono::microseconds DataQueryWireTime(int baud, int registers) {
    // The frames at 10 bits a character, as an 8N1 line carries them: the
    // figure estimates what the line will do, not the worst case.
    constexpr long kBitsOnA8N1Line = 10;
    // Three registers make 19 characters: at 9600 baud 19791 us, plus two gaps of 4010 us.
    const double chars = reg::kFrameSize + reg::kDataQueryReplyBase + 2 * registers;
    return microseconds(static_cast<long long>(chars * kBitsOnA8N1Line * 1000000.0 / baud)) + 2 * Chars(3.5, baud);
}

}  // namespace ph
