#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/mbap.h"
#include "sim/electrode.h"
#include "sim/sensor_bus.h"
#include "sim/sensor_model.h"
#include "sim/sim_listener.h"
#include "sim/sim_options.h"
#include "sim/sim_terminal.h"

// The sensor bus served on a line and on network connections, with the
// timing and the faults the options ask for. Plain POSIX, no Qt: one
// poll(2) loop.
namespace ph::sim {

class Simulator {
public:
    // Null with the reason in error when the options name a sensor that is
    // not on the bus or a log that cannot be opened. The line and the
    // listeners stay the caller's and must outlive the simulator.
    static std::unique_ptr<Simulator> Create(const Options& o, Terminal& line,
                                             const std::vector<const Listener*>& listeners, std::string& error);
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
    // One place requests come from and replies go back to: the line, or a
    // master's connection. Each keeps its own order of replies.
    struct Endpoint {
        enum class Kind { Line, RtuOverTcp, ModbusTcp } kind;
        int fd;
        Framer rtu;
        mbap::StreamFramer adu;
        std::deque<Chunk> queue;
        Bytes out;
        Clock::time_point lineFree{};
        Clock::time_point lastByte{};
        bool gone = false;
    };

    Simulator(const Options& o, Terminal& line, const std::vector<const Listener*>& listeners);

    bool receive(Endpoint& e);
    void accept(const Listener& l);
    void disconnect(Endpoint& e);
    // The request in its RTU form; for MODBUS TCP the header it came with.
    void answer(Endpoint& e, const Bytes& request, const std::optional<mbap::Header>& header);
    void send(Endpoint& e, Bytes reply, bool last, Clock::time_point now, Clock::duration later = {});
    void enqueue(Endpoint& e, Chunk c);
    void release(Clock::time_point now);
    void flush(Endpoint& e);
    bool idle() const;
    // The electrode model brought up to now, its file reread when it
    // changed, and its reading put into every sensor's registers.
    void electrodeNow(Clock::time_point now);

    const Options& o_;
    Terminal& line_;
    std::vector<const Listener*> listeners_;
    std::list<Endpoint> endpoints_;  // the line first, then the connections
    SensorBus bus_;
    std::mt19937 rng_;
    std::FILE* log_ = nullptr;
    long replies_ = 0;
    bool hangupAfter_ = false;
    bool closing_ = false;
    Clock::time_point closingAt_{};
    std::vector<Electrode> electrodes_;  // one per sensor, when the model is on
    Clock::time_point electrodeAt_{};
    struct FileStamp {
        long long ino = -1, size = -1, mtimeNs = -1;
        bool operator==(const FileStamp& o) const { return ino == o.ino && size == o.size && mtimeNs == o.mtimeNs; }
    } electrodeStamp_;
};

}  // namespace ph::sim
