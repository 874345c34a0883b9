/*
 * Passes each request to the sensors on a shared line and merges their replies into the bytes a
 * listener would see. Mutes and lookups go by the address a sensor started with, while requests
 * are counted by the address it has now.
 */
#include "sim/sensor_bus.h"

#include <algorithm>

namespace ph::sim {

Bytes Overlap(const std::vector<Bytes>& replies) {
    Bytes line;
    for (const Bytes& r : replies) {
        // 0xFF is neutral for AND, so bytes past the shorter replies pass unchanged. Where two
        // drive, 0x0F and 0x33 give 0x03.
        if (line.size() < r.size()) line.resize(r.size(), 0xFF);
        for (std::size_t i = 0; i < r.size(); ++i) line[i] &= r[i];
    }
    return line;
}

SensorBus::SensorBus(const std::vector<std::uint8_t>& addresses) {
    sensors_.reserve(addresses.size());
    for (std::uint8_t a : addresses) sensors_.push_back({a, SensorModel(a), 0, {}});
}

SensorModel* SensorBus::startedAt(std::uint8_t address) {
    for (Slot& s : sensors_)
        if (s.startAddress == address) return &s.model;
    return nullptr;
}

bool SensorBus::addMute(const Mute& m) {
    for (Slot& s : sensors_) {
        if (s.startAddress == m.address) {
            s.mutes.push_back(m);
            return true;
        }
    }
    return false;
}

bool SensorBus::muted(const Slot& s) const {
    // From 2 with count 3 ignores requests 2, 3 and 4.
    return std::any_of(s.mutes.begin(), s.mutes.end(),
                       [&](const Mute& m) { return s.addressed >= m.from && s.addressed < m.from + m.count; });
}

Bytes SensorBus::handle(const Bytes& frame) {
    std::vector<Bytes> replies;
    for (Slot& s : sensors_) {
        // The count follows the sensor through an address change; a
        // muted sensor hears nothing, broadcasts included.
        if (frame.size() == kRequestSize && frame[0] == s.model.address() && CrcOk(frame.data(), frame.size()))
            ++s.addressed;
        if (muted(s)) continue;
        Bytes r = s.model.handle(frame);
        if (!r.empty()) replies.push_back(std::move(r));
    }
    return Overlap(replies);
}

void SensorBus::drift(std::mt19937& rng) {
    for (Slot& s : sensors_) s.model.drift(rng);
}

}  // namespace ph::sim
