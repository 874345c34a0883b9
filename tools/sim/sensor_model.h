#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/register_map.h"

// The simulated sensor without any I/O: the register file, the MODBUS RTU
// slave logic and the byte-stream framer. main.cpp only moves bytes.
namespace ph::sim {

using Bytes = std::vector<std::uint8_t>;

// The register layout is the one the tool speaks; the simulator names it
// from the same table so the two cannot drift apart.
constexpr std::size_t kRequestSize = ph::reg::kFrameSize;
// Registers 0..kRegisterCount-1 can be read; a read reaching past them is
// refused with "illegal data address", as a real slave refuses a read
// beyond its map.
constexpr int kRegisterCount = 32;
constexpr int kMaxReadCount = 125;  // MODBUS limit for function 3

// Register indices of the measurement and calibration values.
enum Register : int {
    kRegPh = 0,             // pH x 100, unsigned
    kRegRawVoltage = 1,     // signed
    kRegAnalysisVoltage = ph::reg::kOffsetBufferVoltage,  // signed; the buffer-point voltage
    kRegSpare = 3,
    kRegScaling = ph::reg::kOffsetScaling,
    kRegVoltageAtPh0 = ph::reg::kOffsetVoltageAtPh0,  // signed
    kRegPhOffset = ph::reg::kOffsetPhOffset,          // signed
};

// Writable registers: 0x0A04 + k is what reads of register 4 + k return.
constexpr std::uint16_t kParameterWriteBase = ph::reg::kParameterBase;
constexpr int kParameterWriteCount = ph::reg::kParameterCount;
constexpr std::uint16_t kAddressWriteRegister = ph::reg::kAddressRegister;

// The address query is answered by whatever sensor is on the line, at a
// fixed station, so an operator can find a sensor whose address is lost.
constexpr std::uint8_t kQueryStation = ph::reg::kAddressQueryStation;
constexpr std::uint8_t kQueryFunction = ph::reg::kFnAddressQuery;
constexpr std::uint16_t kQueryRegister = ph::reg::kAddressQueryRegister;

constexpr std::uint8_t kBroadcast = 0;
// Unicast addresses a station may take: 250 is the address query's
// station, 0 the broadcast; the tool allows the rest up to 249.
constexpr int kMinAddress = 1;
constexpr int kMaxAddress = 249;

// MODBUS exception codes.
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;

// The values registers 0..6 hold at start.
constexpr std::array<std::int16_t, 7> kStartValues = {700, -100, 10, 2500, 7632, -5479, 0};

// Appends the CRC-16/MODBUS of the bytes so far, low byte first.
void AppendCrc(Bytes& frame);
// True when the last two bytes are the check of the ones before them.
bool CrcOk(const std::uint8_t* frame, std::size_t size);

class SensorModel {
public:
    explicit SensorModel(std::uint8_t address = 1);

    std::uint8_t address() const { return address_; }
    std::uint16_t registerValue(int index) const { return regs_.at(static_cast<std::size_t>(index)); }
    // Also becomes the centre the measurement drifts around.
    void setRegister(int index, std::uint16_t value);
    // Parameter writes are acknowledged but not kept, as by a sensor whose
    // parameter store has failed: a read-back shows the old value.
    void setIgnoreParameterWrites(bool ignore) { ignoreWrites_ = ignore; }

    // The reply to one request, empty when a real slave stays silent
    // (bad check, another station, a broadcast).
    Bytes handle(const std::uint8_t* frame, std::size_t size);
    Bytes handle(const Bytes& frame) { return handle(frame.data(), frame.size()); }

    // One step of the slow wander of the measurement registers (0..3):
    // a random walk pulled back towards the start values, so a polling
    // loop sees change but a sensor left running never runs away.
    void drift(std::mt19937& rng);

    // How far each measurement may wander from its centre.
    static constexpr int kPhWander = 50;       // 0.50 pH
    static constexpr int kVoltageWander = 20;

private:
    Bytes exception(std::uint8_t function, std::uint8_t code) const;
    Bytes readHolding(const std::uint8_t* f);
    Bytes writeSingle(const std::uint8_t* f, bool reply);

    std::uint8_t address_;
    bool ignoreWrites_ = false;
    std::array<std::uint16_t, kRegisterCount> regs_{};
    std::array<std::uint16_t, 4> centre_{};
};

// Cuts a byte stream into 8-byte requests. A frame may come in any number
// of pieces; when the oldest 8 bytes do not carry a valid check, the first
// of them is dropped and the next window tried, so leading noise or a
// mangled frame costs only itself. An inter-frame gap is not used: on a
// pseudo-terminal, and on a loaded machine, the gaps say nothing.
class Framer {
public:
    // Every complete request the new bytes finish, in order.
    std::vector<Bytes> feed(const std::uint8_t* data, std::size_t size);
    // Forget a partial frame (the line went quiet in the middle of one).
    void reset() { pending_.clear(); }
    std::size_t pending() const { return pending_.size(); }
    // Bytes thrown away while resynchronising, for diagnostics.
    std::size_t discarded() const { return discarded_; }

private:
    Bytes pending_;
    std::size_t discarded_ = 0;
};

}  // namespace ph::sim
