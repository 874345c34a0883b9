#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "protocol/request_frames.h"

// The data query's frames: which registers it reads, how each register's
// word is read, and how long the exchange takes on the wire. What a value
// is called anywhere outside the frame is not known here.
namespace ph {

// How one register of the data query's reply becomes a number: the word,
// signed or not, is the value in units of 10^-decimals.
struct ValueRegister {
    int offset = 0;     // registers above the query's start
    bool isSigned = false;
    int decimals = 0;   // 2: the word counts hundredths
};

// The sensor's values, in the order the reply carries them.
inline constexpr ValueRegister kPhRegister{0, false, 2};
inline constexpr ValueRegister kRawVoltageRegister{1, true, 0};
inline constexpr ValueRegister kAnalysisVoltageRegister{2, true, 0};

// The most values one data query can carry (it reads at most 7 registers).
inline constexpr std::size_t kMaxValues = 7;

// The decoded values of one reply, in the order of the table that decoded
// them, each as its scaled integer (pH 7.00 is 700).
struct Measurement {
    std::array<std::int32_t, kMaxValues> value{};
    std::uint8_t count = 0;

    static Measurement Of(std::initializer_list<std::int32_t> values) {
        Measurement m;
        for (const std::int32_t v : values) {
            if (m.count < kMaxValues) m.value[m.count++] = v;
        }
        return m;
    }
    friend bool operator==(const Measurement& a, const Measurement& b) {
        if (a.count != b.count) return false;
        for (std::size_t i = 0; i < a.count; ++i) {
            if (a.value[i] != b.value[i]) return false;
        }
        return true;
    }
};

// The registers the data query must read to carry every one of them.
int DataQueryRegisters(const std::vector<ValueRegister>& registers);
// The values of a data-query reply, one per register in `registers`;
// nothing when the reply is too short for one of them.
std::optional<Measurement> DecodeValues(const std::vector<std::uint8_t>& reply,
                                        const std::vector<ValueRegister>& registers);

// The data query (function 3 from register 0) reading `registers`
// registers; the window's default is three.
FrameFields DataQueryFields(int address, int registers);
FrameFields DataQueryFields(int address);
// The fields of a one-register read of a parameter at the address.
FrameFields ParameterReadFields(Request read, int address);

// The wire time of a data query of `registers` registers and its reply at
// the rate, gaps included.
std::chrono::microseconds DataQueryWireTime(int baud, int registers);

}  // namespace ph
