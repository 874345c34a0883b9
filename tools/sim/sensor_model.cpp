/*
 * Answers MODBUS RTU requests as one pH sensor would, from a register file that can wander
 * slightly around set values. Framer cuts the incoming byte stream into requests with a valid CRC,
 * and handle turns one request into its reply, or into an empty result where a slave stays silent.
 * A write can change the sensor's own address, which decides what later requests it answers.
 */
#include "sim/sensor_model.h"

#include <cstdlib>

#include "protocol/crc16.h"

namespace ph::sim {

namespace {

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void PutWord(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::uint16_t Unsigned(int v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// The measurement registers wander; pH is unsigned, the voltages signed.
int AsMeasured(int index, std::uint16_t v) {
    // The same word 0xFF9C is -100 as a voltage but 65436 as a pH.
    if (index == kRegPh) return v;
    return static_cast<std::int16_t>(v);
}

}  // namespace

// The CRC goes out low byte first: 01 03 00 00 00 03 has 0xCB05 and is sent with 05 CB at its end.
void AppendCrc(Bytes& frame) {
    const std::uint16_t crc = Crc16Value(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CrcOk(const std::uint8_t* frame, std::size_t size) {
    // Shorter input has no room for a byte and its CRC, and size - 2 could wrap around.
    if (size < 3) return false;
    const std::uint16_t crc = Crc16Value(frame, size - 2);
    return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

SensorModel::SensorModel(std::uint8_t address) : address_(address) {
    for (std::size_t i = 0; i < kStartValues.size(); ++i) setRegister(static_cast<int>(i), Unsigned(kStartValues[i]));
}

void SensorModel::setRegister(int index, std::uint16_t value) {
    regs_.at(static_cast<std::size_t>(index)) = value;
    // The centre moves along with the value, so drift wanders around the new reading instead of
    // the old one.
    if (index >= 0 && index < static_cast<int>(centre_.size())) centre_[static_cast<std::size_t>(index)] = value;
}

Bytes SensorModel::exception(std::uint8_t function, std::uint8_t code) const {
    Bytes out{address_, static_cast<std::uint8_t>(function | 0x80), code};
    AppendCrc(out);
    return out;
}

Bytes SensorModel::handle(const std::uint8_t* f, std::size_t size) {
    // A damaged request gets silence, not an exception, since its station byte cannot be relied
    // on.
    if (size != kRequestSize || !CrcOk(f, size)) return {};
    const std::uint8_t station = f[0];
    const std::uint8_t function = f[1];

    // Checked before the station comparison, because the address query goes to a station of its
    // own and has to work when the sensor's address is unknown.
    if (station == kQueryStation && function == kQueryFunction && Word(f + 2) == kQueryRegister &&
        Word(f + 4) == 1) {
        Bytes out{kQueryStation, kQueryFunction, 0x02, address_, 0x00};
        AppendCrc(out);
        return out;
    }
    // A broadcast write is carried out by every slave and answered by none.
    if (station == kBroadcast) {
        if (function == 6) writeSingle(f, false);
        return {};
    }
    if (station != address_) return {};

    switch (function) {
        case 3: return readHolding(f);
        case 6: return writeSingle(f, true);
        default: return exception(function, kIllegalFunction);
    }
}

Bytes SensorModel::readHolding(const std::uint8_t* f) {
    const int start = Word(f + 2);
    const int count = Word(f + 4);
    // The count is checked first, so the byte count in the reply is built from a limited value.
    // The sum below is done in int and cannot wrap at 65536.
    if (count < 1 || count > kMaxReadCount) return exception(3, kIllegalDataValue);
    if (start + count > kRegisterCount) return exception(3, kIllegalDataAddress);
    Bytes out{address_, 3, static_cast<std::uint8_t>(2 * count)};
    for (int i = start; i < start + count; ++i) PutWord(out, regs_[static_cast<std::size_t>(i)]);
    AppendCrc(out);
    return out;
}

Bytes SensorModel::writeSingle(const std::uint8_t* f, bool reply) {
    const std::uint16_t reg = Word(f + 2);
    const std::uint16_t value = Word(f + 4);
    const Bytes echo(f, f + kRequestSize);
    if (reg >= kParameterWriteBase && reg < kParameterWriteBase + kParameterWriteCount) {
        // Writes regs_ directly, so no drift centre changes. With ignoreWrites_ set the request is
        // still echoed although nothing is stored.
        if (!ignoreWrites_) regs_[static_cast<std::size_t>(kRegScaling + (reg - kParameterWriteBase))] = value;
        return reply ? echo : Bytes{};
    }
    if (reg == kAddressWriteRegister) {
        if (value < kMinAddress || value > kMaxAddress) return reply ? exception(6, kIllegalDataValue) : Bytes{};
        // The echo goes out from the old address (it is a copy of the
        // request); every later frame must use the new one.
        address_ = static_cast<std::uint8_t>(value);
        return reply ? echo : Bytes{};
    }
    return reply ? exception(6, kIllegalDataAddress) : Bytes{};
}

void SensorModel::drift(std::mt19937& rng) {
    std::uniform_int_distribution<int> step(-1, 1);
    std::uniform_int_distribution<int> pull(0, 7);
    for (int i = kRegPh; i <= kRegSpare; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const int wander = i == kRegPh ? kPhWander : kVoltageWander;
        const int centre = AsMeasured(i, centre_[idx]);
        const int now = AsMeasured(i, regs_[idx]);
        const int off = now - centre;
        int d = step(rng);
        // Away from its centre, a register is sent one step back with a chance of 1 in 8, whatever
        // the random step was.
        if (off != 0 && pull(rng) == 0) d = off > 0 ? -1 : 1;
        // A step that would leave the allowed band is dropped, so the value stays put this time.
        if (std::abs(off + d) > wander) d = 0;
        // pH never goes below 0.00 however low its centre.
        if (i == kRegPh && now + d < 0) d = 0;
        regs_[idx] = Unsigned(now + d);
    }
}

std::vector<Bytes> Framer::feed(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> frames;
    pending_.insert(pending_.end(), data, data + size);
    std::size_t at = 0;
    // Fewer than kRequestSize bytes stay in pending_ for the next call, so a request may arrive in
    // pieces.
    while (pending_.size() - at >= kRequestSize) {
        if (CrcOk(pending_.data() + at, kRequestSize)) {
            frames.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                                pending_.begin() + static_cast<std::ptrdiff_t>(at + kRequestSize));
            at += kRequestSize;
        } else {
            // Moves on by a single byte, because a request can begin anywhere after noise. One
            // stray byte before a request costs one failed check, and the next one finds the
            // frame.
            ++at;
            ++discarded_;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return frames;
}

}  // namespace ph::sim
