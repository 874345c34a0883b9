#include "protocol/data_query.h"

#include "protocol/register_map.h"

namespace ph {

FrameFields DataQueryFields(int address) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(address);
    f.function = 3;
    f.start = 0;
    f.dataLength = 3;
    return f;
}

FrameFields ParameterReadFields(Request read, int address) {
    FrameFields f;
    f.station = static_cast<std::uint8_t>(address);
    f.function = 3;
    f.start = static_cast<std::uint8_t>(EntryOf(read).frame.registerOffset);
    f.dataLength = 1;
    return f;
}

}  // namespace ph
