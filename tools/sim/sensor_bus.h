#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/sensor_model.h"

// Several simulated sensors on one RS-485 line: every frame reaches every
// sensor, and what comes back is what the line would carry when more than
// one of them drives it at once.
namespace ph::sim {

// The bytes a listener sees when several slaves transmit at the same
// moment. An RS-485 driver that sends a 0 pulls the pair hard to the
// "space" state, while a 1 is the state the line also rests in; where two
// drivers disagree the driven 0 wins, so the line carries the bitwise AND
// of the bytes. Start bits line up because every slave starts answering
// after the same request. The longer reply's tail has only one driver and
// passes unchanged; a single reply is itself.
Bytes Overlap(const std::vector<Bytes>& replies);

// A sensor that ignores the line for a while, as one that lost power or
// its wiring does.
struct Mute {
    std::uint8_t address = 0;  // the sensor's address at start
    long from = 1;             // its first request it ignores, counted from 1
    long count = 0;            // how many of its requests it ignores
};

class SensorBus {
public:
    // One sensor per address, each with its own register file.
    explicit SensorBus(const std::vector<std::uint8_t>& addresses);

    std::size_t size() const { return sensors_.size(); }
    SensorModel& sensor(std::size_t i) { return sensors_.at(i).model; }
    const SensorModel& sensor(std::size_t i) const { return sensors_.at(i).model; }
    // The sensor that started at this address, or null.
    SensorModel* startedAt(std::uint8_t address);

    // False when no sensor started at that address.
    bool addMute(const Mute& m);

    // What the line carries back after this request: nothing, one reply,
    // or the overlap of several.
    Bytes handle(const Bytes& frame);

    // Every sensor wanders on its own.
    void drift(std::mt19937& rng);

private:
    struct Slot {
        std::uint8_t startAddress;
        SensorModel model;
        long addressed = 0;  // requests to its own station so far
        std::vector<Mute> mutes;
    };
    bool muted(const Slot& s) const;

    std::vector<Slot> sensors_;
};

}  // namespace ph::sim
