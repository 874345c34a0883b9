// The simulator's network side: MODBUS TCP as a device server speaks it,
// and RTU frames over TCP, both in front of the same sensors as the line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sim_process.h"

#if PH_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace ph::e2e {
namespace {

// The port of a first-lines line such as "listen-tcp: 127.0.0.1:40123";
// 0 when the line is something else.
int PortOf(const std::string& line, const std::string& kind) {
    const std::string prefix = kind + ": 127.0.0.1:";
    return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
}

// A simulator with one MODBUS TCP and one RTU-over-TCP listener on free
// ports of the loopback address.
struct NetSim {
    explicit NetSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--fixed", "--listen-tcp", "0", "--listen-rtu", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim.start(args)) return;
        // The listeners are announced in the order their kinds are served.
        rtuPort = PortOf(sim.nextLine(), "listen-rtu");
        tcpPort = PortOf(sim.nextLine(), "listen-tcp");
    }
    bool ok() const { return sim.running() && rtuPort > 0 && tcpPort > 0; }
    SimProcess sim;
    int rtuPort = 0;
    int tcpPort = 0;
};

class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
    // Everything received until n bytes have come, the peer closed, or
    // patience ran out; closed() tells which of the last two.
    Bytes receive(std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (received_.size() < n && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buf[512];
            const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) closed_ = true;
            else received_.insert(received_.end(), buf, buf + got);
        }
        return received_;
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    Bytes received_;
    bool closed_ = false;
};

// A read of registers 0..6 at a unit, in MODBUS TCP.
Bytes ReadAdu(std::uint16_t transaction, std::uint8_t unit) {
    return {static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0, 0, 6, unit,
            0x03, 0x00, 0x00, 0x00, 0x07};
}
// Its reply from a sensor fresh from start.
Bytes ReadReplyAdu(std::uint16_t transaction, std::uint8_t unit) {
    return {static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction),
            0, 0, 0, 17, unit, 0x03, 0x0E, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x09, 0xC4, 0x1D, 0xD0, 0xEA, 0x99,
            0x00, 0x00};
}

TEST(SimulatorNetwork, LibmodbusReadsTheSensorsAndHearsTheGatewayForASilentUnit) {
#if PH_HAVE_LIBMODBUS
    NetSim net({"--address", "1,2", "--mute", "2:1:1"});
    ASSERT_TRUE(net.ok()) << net.sim.error();
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", net.tcpPort);
    ASSERT_NE(ctx, nullptr);
    modbus_set_response_timeout(ctx, 5, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    std::uint16_t regs[7] = {};
    ASSERT_EQ(modbus_set_slave(ctx, 1), 0);
    ASSERT_EQ(modbus_read_registers(ctx, 0, 7, regs), 7) << modbus_strerror(errno);
    const std::uint16_t expected[7] = {700, 65436, 10, 2500, 7632, 60057, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(regs[i], expected[i]) << i;
    // No sensor at 3, and 2 silent for its first request: the device
    // server answers for them. Every other exception is the sensor's own.
    for (int unit : {3, 2}) {
        ASSERT_EQ(modbus_set_slave(ctx, unit), 0);
        EXPECT_EQ(modbus_read_registers(ctx, 0, 7, regs), -1) << unit;
        EXPECT_EQ(errno, EMBXGTAR) << unit << ": " << modbus_strerror(errno);
    }
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, regs), 1) << "2 answers again: " << modbus_strerror(errno);
    EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILFUN) << modbus_strerror(errno);
    // The same sensors as on the other listener: a write here reads back there.
    ASSERT_EQ(modbus_set_slave(ctx, 1), 0);
    ASSERT_EQ(modbus_write_register(ctx, 0x0A06, 0x0005), 1) << modbus_strerror(errno);
    modbus_close(ctx);
    modbus_free(ctx);
    Connection rtu(net.rtuPort);
    ASSERT_TRUE(rtu.ok());
    ASSERT_TRUE(rtu.send({0x01, 0x03, 0x00, 0x06, 0x00, 0x01, 0x64, 0x0B}));
    EXPECT_EQ(rtu.receive(7), (Bytes{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}));
    EXPECT_EQ(net.sim.stop(), 0);
#else
    GTEST_SKIP() << "libmodbus is not installed (Debian package libmodbus-dev)";
#endif
}

TEST(SimulatorNetwork, PymodbusReadsTheRegisters) {
    // Debian's pymodbus is for Debian's python3, whatever else is on PATH.
    const std::string python = "/usr/bin/python3";
    const std::string imports = "import sys\nfrom pymodbus.client import ModbusTcpClient\n";
    const std::string problem = PeerProblem({python, "-c", imports});
    if (!problem.empty()) GTEST_SKIP() << "the pymodbus client cannot run (Debian's python3-pymodbus): " << problem;
    NetSim net;
    ASSERT_TRUE(net.ok()) << net.sim.error();
    const RunResult r = RunProgram({python, "-c",
                                    imports +
                                    "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=5)\n"
                                    "c.connect()\n"
                                    "r = c.read_holding_registers(0, 7, slave=1)\n"
                                    "print(' '.join(str(v) for v in r.registers))\n",
                                    std::to_string(net.tcpPort)});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "700 65436 10 2500 7632 60057 0\n");
    EXPECT_EQ(net.sim.stop(), 0);
}

// The line's faults and framing on a connection: three one-register reads
// sent in one go, every second reply dropped, the rest byte for byte.
TEST(SimulatorNetwork, RtuOverTcpCarriesTheLineByteForByte) {
    NetSim net({"--drop-every", "2", "--split"});
    ASSERT_TRUE(net.ok()) << net.sim.error();
    Connection c(net.rtuPort);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5,
                        0xCA, 0x01, 0x03, 0x00, 0x02, 0x00, 0x01, 0x25, 0xCA}));
    const Bytes expected = {0x01, 0x03, 0x02, 0x02, 0xBC, 0xB8, 0x95, 0x01, 0x03, 0x02, 0x00, 0x0A, 0x38, 0x43};
    // In order: had the second's reply come, it would stand before the third's.
    EXPECT_EQ(c.receive(expected.size()), expected);
    EXPECT_FALSE(c.closed());
    EXPECT_EQ(net.sim.stop(), 0);
}

// Faults that only make sense where a check and a gap frame the reply
// leave MODBUS TCP alone; a busy sensor is busy on either.
TEST(SimulatorNetwork, LineFaultsSpareModbusTcpAndBusyRepliesReachIt) {
    NetSim net({"--corrupt-crc-every", "1", "--garbage-every", "1", "--long-reply", "2", "--busy-every", "2"});
    ASSERT_TRUE(net.ok()) << net.sim.error();
    Connection c(net.tcpPort);
    ASSERT_TRUE(c.ok());
    Bytes requests = ReadAdu(1, 1);
    const Bytes second = ReadAdu(2, 1);
    requests.insert(requests.end(), second.begin(), second.end());
    ASSERT_TRUE(c.send(requests));
    Bytes expected = ReadReplyAdu(1, 1);
    expected.insert(expected.end(), {0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x06});
    EXPECT_EQ(c.receive(expected.size()), expected);
    EXPECT_EQ(net.sim.stop(), 0);
}

// No check to hunt for: a header that cannot be right ends that
// connection, and only that one.
TEST(SimulatorNetwork, AMalformedHeaderClosesItsConnection) {
    NetSim net;
    ASSERT_TRUE(net.ok()) << net.sim.error();
    const struct {
        const char* what;
        Bytes header;
    } kCases[] = {
        {"protocol id 1", {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x01}},
        {"length 1: no function", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}},
        {"length 300: over the largest PDU", {0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0x01}},
    };
    Connection good(net.tcpPort);
    ASSERT_TRUE(good.ok());
    for (const auto& k : kCases) {
        Connection bad(net.tcpPort);
        ASSERT_TRUE(bad.ok()) << k.what;
        Bytes frame = k.header;
        frame.insert(frame.end(), {0x03, 0x00, 0x00, 0x00, 0x07});
        ASSERT_TRUE(bad.send(frame)) << k.what;
        EXPECT_TRUE(bad.receive(1).empty()) << k.what;
        EXPECT_TRUE(bad.closed()) << k.what;
    }
    ASSERT_TRUE(good.send(ReadAdu(9, 1)));
    EXPECT_EQ(good.receive(23), ReadReplyAdu(9, 1));
    EXPECT_EQ(net.sim.stop(), 0);
}

// Two masters with requests out at the same time: each reply goes back on
// the connection its request came on, with that request's transaction id.
TEST(SimulatorNetwork, TwoClientsAtOnceEachGetTheirOwnReply) {
    NetSim net({"--delay-ms", "200"});
    ASSERT_TRUE(net.ok()) << net.sim.error();
    Connection a(net.tcpPort);
    Connection b(net.tcpPort);
    ASSERT_TRUE(a.ok() && b.ok());
    Bytes twoForA = ReadAdu(0xFFFF, 1);
    const Bytes second = ReadAdu(0x0000, 1);
    twoForA.insert(twoForA.end(), second.begin(), second.end());
    ASSERT_TRUE(a.send(twoForA));
    ASSERT_TRUE(b.send(ReadAdu(0x1234, 1)));
    Bytes expectedA = ReadReplyAdu(0xFFFF, 1);
    const Bytes secondReply = ReadReplyAdu(0x0000, 1);
    expectedA.insert(expectedA.end(), secondReply.begin(), secondReply.end());
    EXPECT_EQ(b.receive(23), ReadReplyAdu(0x1234, 1));
    EXPECT_EQ(a.receive(46), expectedA);
    EXPECT_EQ(net.sim.stop(), 0);
}

TEST(SimulatorNetwork, ListenAddresses) {
    const struct {
        std::vector<std::string> args;
        const char* error;  // nullptr: starts
    } kCases[] = {
        {{"--listen-tcp", "::1:0"}, "an IPv6 address goes in brackets"},
        {{"--listen-tcp", "127.0.0.1:65536"}, "the port is a number from 0 to 65535"},
        {{"--listen-rtu", "[::1]"}, "expected HOST:PORT"},
        {{"--listen-rtu", "127.0.0.1:"}, "expected HOST:PORT"},
        // Not an address of this machine.
        {{"--listen-tcp", "192.0.2.1:0"}, "--listen-tcp: cannot listen on 192.0.2.1:0"},
    };
    for (const auto& k : kCases) {
        const RunResult r = RunProgram({PH_SIM_BINARY_FOR_TESTS, k.args[0], k.args[1]});
        EXPECT_EQ(r.status, 2) << k.args[1];
        EXPECT_NE(r.output.find(k.error), std::string::npos) << r.output;
    }
    // An IPv6 loopback in brackets, where the machine has one.
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    const bool haveV6 = v6 >= 0 && ::bind(v6, reinterpret_cast<sockaddr*>(&loop), sizeof loop) == 0;
    if (v6 >= 0) ::close(v6);
    if (!haveV6) GTEST_SKIP() << "no IPv6 loopback here";
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--listen-tcp", "[::1]:0"})) << sim.error();
    EXPECT_EQ(sim.nextLine().rfind("listen-tcp: [::1]:", 0), 0u);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace ph::e2e
