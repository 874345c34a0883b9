// ph-sensor-sim: the pH sensor as a MODBUS RTU slave on a pseudo-terminal
// (and, when asked, on TCP), so the tool can be run and tested without
// hardware. The protocol lives
// in sensor_model and sensor_bus; this file only wires the options, the
// line, its link and the simulator together.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/core/port_lock.h"
#include "link/core/port_target.h"
#include "sim/sim_link_file.h"
#include "sim/sim_listener.h"
#include "sim/sim_options.h"
#include "sim/sim_terminal.h"
#include "sim/simulator.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The signals that end the simulator are taken only inside the wait, so
// the stop flag is never missed between a check and the wait. The mask
// that wait uses.
sigset_t CatchStopSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigdelset(&waitMask, s);
        sigaction(s, &sa, nullptr);
    }
    return waitMask;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "ph-sensor-sim: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const ph::sim::ParsedOptions parsed = ph::sim::ParseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(ph::sim::kUsage, stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("ph-sensor-sim %s\n", PH_VERSION);
        return 0;
    }
    if (!parsed.error.empty()) return Fail(parsed.error);
    const ph::sim::Options& o = parsed.options;
    const sigset_t waitMask = CatchStopSignals();

    std::string error;
    ph::HeldLock ttyLock;
    if (!o.tty.empty()) {
        // Locked as the tool locks a port, under the device its links lead
        // to, so that no program of ours opens the line beside us.
        const ph::PortTarget target = ph::ResolveTarget(o.tty);
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string self = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "ph-sensor-sim";
        if (target.isDevice() && target.error == 0 && !ttyLock.take(target.path, self.substr(self.rfind('/') + 1), error))
            return Fail("cannot serve " + o.tty + ": it " + error);
    }
    const std::unique_ptr<ph::sim::Terminal> line =
        o.tty.empty() ? ph::sim::Terminal::OpenPty(error) : ph::sim::Terminal::OpenTty(o.tty, o.baud, error);
    if (!line) return Fail(error);
    std::vector<std::unique_ptr<ph::sim::Listener>> listeners;
    std::vector<const ph::sim::Listener*> served;
    for (const auto& [kind, addresses] : {std::pair{ph::sim::Listener::Kind::RtuOverTcp, &o.listenRtu},
                                          std::pair{ph::sim::Listener::Kind::ModbusTcp, &o.listenTcp}}) {
        for (const ph::sim::ListenAddress& at : *addresses) {
            listeners.push_back(ph::sim::Listener::Open(kind, at, error));
            if (!listeners.back()) return Fail(error);
            served.push_back(listeners.back().get());
        }
    }
    const std::unique_ptr<ph::sim::Simulator> sim = ph::sim::Simulator::Create(o, *line, served, error);
    if (!sim) return Fail(error);
    std::unique_ptr<ph::sim::LinkFile> link;
    if (!o.link.empty()) {
        const std::string path = ph::sim::LinkPath(o.link, error);
        if (path.empty() || !(link = ph::sim::LinkFile::Create(path, line->path(), error))) return Fail(error);
    }
    // Scripts and tests wait for this line: by then the link exists.
    std::printf("%s: %s\n", o.tty.empty() ? "slave" : "tty", line->path().c_str());
    for (const ph::sim::Listener* l : served) std::printf("%s\n", l->announcement().c_str());
    std::fflush(stdout);
    error = sim->run(gStop, waitMask);
    if (!error.empty()) return Fail(error);
    return 0;
}
