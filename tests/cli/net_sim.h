#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_process.h"

// The simulator behind its two network listeners, on ports of the
// loopback address that a test may also choose, so that a simulator
// stopped and started again is found where the tool left it.
namespace ph::clitest {

// A port of 127.0.0.1 that was free a moment ago.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

struct NetSim {
    // 0: a free port, as the simulator chooses it.
    bool start(std::vector<std::string> extra = {"--fixed"}, int rtu = 0, int tcp = 0) {
        std::vector<std::string> args = {"--listen-rtu", "127.0.0.1:" + std::to_string(rtu), "--listen-tcp",
                                         "127.0.0.1:" + std::to_string(tcp)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim.start(args)) return false;
        rtuPort = PortOf(sim.nextLine(), "listen-rtu");
        tcpPort = PortOf(sim.nextLine(), "listen-tcp");
        return rtuPort > 0 && tcpPort > 0;
    }
    std::string rtuUrl() const { return "rtu-over-tcp://127.0.0.1:" + std::to_string(rtuPort); }
    std::string tcpUrl() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort); }

    static int PortOf(const std::string& line, const std::string& kind) {
        const std::string prefix = kind + ": 127.0.0.1:";
        return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
    }

    e2e::SimProcess sim;
    int rtuPort = 0;
    int tcpPort = 0;
};

}  // namespace ph::clitest
