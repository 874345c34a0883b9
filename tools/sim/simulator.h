#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "sim/sensor_bus.h"
#include "sim/sensor_model.h"
#include "sim/sim_options.h"
#include "sim/sim_terminal.h"

// The sensor bus served on a line, with the timing and the faults the
// options ask for. Plain POSIX, no Qt: one poll(2) loop.
namespace ph::sim {

class Simulator {
public:
    // Null with the reason in error when the options name a sensor that is
    // not on the bus or a log that cannot be opened.
    static std::unique_ptr<Simulator> Create(const Options& o, Terminal& line, std::string& error);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until stop is set (by a signal taken only inside the wait, which
    // waitMask allows), a hang-up of a given tty, or --close-after. Empty,
    // or the machine fault that ended it.
    std::string run(const volatile sig_atomic_t& stop, const sigset_t& waitMask);

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        Bytes bytes;
        bool endsReply = false;
    };

    Simulator(const Options& o, Terminal& line);

    bool receive();
    void answer(const Bytes& request);
    void enqueue(Chunk c);
    void release(Clock::time_point now);
    void flush();

    const Options& o_;
    Terminal& line_;
    SensorBus bus_;
    Framer framer_;
    std::mt19937 rng_;
    std::FILE* log_ = nullptr;
    std::deque<Chunk> queue_;
    Bytes out_;
    Clock::time_point lineFree_{};
    Clock::time_point lastByte_{};
    long replies_ = 0;
    bool hangupAfter_ = false;
    bool closing_ = false;
    Clock::time_point closingAt_{};
};

}  // namespace ph::sim
