#pragma once

#include <chrono>
#include <cstddef>

// The line's timing at its rate, for every party that puts frames on it:
// the master's frame gap and the gateway's slots for clients are reckoned
// from the same figures, so the two can never disagree about how long an
// exchange holds the line.
namespace ph::cli {

// MODBUS RTU counts 11 bits per character for its timing rules (start,
// 8 data, parity or a second stop, stop): the longest a character takes.
constexpr long kBitsPerChar = 11;

// The time `chars` characters take at the rate, by that count.
std::chrono::microseconds CharsTime(double chars, int baud);

// The silence before every request: the RTU frame gap of 3.5 characters,
// plus the extra gap asked for (--gap).
std::chrono::microseconds FrameSilence(int baud, int gapMs);

// The wire time of a data query and its reply at the rate, gaps included
// (the figure the poll's warning about too many addresses gives).
std::chrono::microseconds DataQueryWireTime(int baud);

// A network client's reply wait when --serve-timeout is not given: the
// sensor's reply time at the rate, a little over. That is a request and
// the longest reply the sensor gives (seven registers, 19 bytes) on the
// wire, and 10 ms for the sensor to turn round, in whole milliseconds:
// 41 ms at 9600 baud. A wait as long as the poll's --timeout would hold
// the line for a silent station far past the poll's next tick.
std::chrono::milliseconds ServeTimeoutDefault(int baud);

}  // namespace ph::cli
