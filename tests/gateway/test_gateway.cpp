// The poll as a gateway to its line, end to end against the simulator:
// third-party MODBUS clients through both listeners while the poll runs,
// five clients at once, and the faults clients bring.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "cli_run.h"
#include "protocol/crc16.h"

#if PH_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace ph::clitest {
namespace {

using e2e::Bytes;

Bytes WithCrc(Bytes f) {
    const std::uint16_t crc = Crc16Value(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

Bytes Mbap(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu, std::uint16_t protocol = 0) {
    const auto len = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes b{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), static_cast<std::uint8_t>(protocol >> 8),
            static_cast<std::uint8_t>(protocol), static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), unit};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return b;
}

// A plain TCP client: what it sends, and the bytes back within a time.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
    // Until n bytes came, the peer closed (closed() then true) or the time ran out.
    Bytes read(std::size_t n, int ms = 3000) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buf[512];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) {
                closed_ = true;
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // The gateway closed the connection within the time.
    bool closedWithin(int ms) {
        read(1, ms);
        return closed_;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

const Bytes kDataQuery{0x03, 0x00, 0x00, 0x00, 0x03};

class GatewayTest : public ::testing::Test {
protected:
    // A simulator of fixed values at the given addresses, and a poll of
    // address 1 serving both listeners.
    void start(std::vector<std::string> extra, const std::string& addresses = "1", int count = 0,
               bool poll = true) {
        std::vector<std::string> simArgs{"--fixed", "--address", addresses, "--log", dir / "sim.log"};
        simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
        port_ = StartSim(sim, dir, simArgs);
        ASSERT_FALSE(port_.empty()) << sim.error();
        std::vector<std::string> args{"serve", "--port", port_, "--timeout", "200", "--serve-tcp", "127.0.0.1:0",
                                      "--serve-rtu", ":0"};
        if (poll) {
            args[0] = "poll";
            args.insert(args.end(), {"--interval", "100", "--format", "json", "--output", dir / "records.json"});
        }
        if (count > 0) {
            args.push_back("--count");
            args.push_back(std::to_string(count));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = StartCli(args, dir / "out", dir / "err");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::regex tcp("serve-tcp: 127\\.0\\.0\\.1:(\\d+)"), rtu("serve-rtu: 127\\.0\\.0\\.1:(\\d+)");
        while (std::chrono::steady_clock::now() < end && (tcpPort == 0 || rtuPort == 0)) {
            const std::string err = ReadFile(dir / "err");
            std::smatch m;
            if (std::regex_search(err, m, tcp)) tcpPort = std::stoi(m[1]);
            if (std::regex_search(err, m, rtu)) rtuPort = std::stoi(m[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(tcpPort, 0) << ReadFile(dir / "err");
        ASSERT_NE(rtuPort, 0) << ReadFile(dir / "err");
    }
    void TearDown() override {
        if (pid_ > 0) StopCli(pid_, port_);
    }
    // Stops the poll; its stderr.
    std::string stop() {
        StopCli(pid_, port_);
        pid_ = -1;
        return ReadFile(dir / "err");
    }
    std::string simLog() { return ReadFile(dir / "sim.log"); }
    // Under --verbose: every client the gateway took is said to be gone
    // within the time.
    bool allClientsGone(int ms) {
        auto count = [](const std::string& text, const std::string& what) {
            std::size_t n = 0;
            for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
            return n;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::string err = ReadFile(dir / "err");
            if (count(err, ": connected (") == count(err, ": disconnected: ")) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The simulator's own options beyond the fixed values and the log.
    std::vector<std::string> simExtra;
    TempDir dir;
    e2e::SimProcess sim;
    std::string port_;
    pid_t pid_ = -1;
    int tcpPort = 0;
    int rtuPort = 0;
};

TEST_F(GatewayTest, MbpollThroughTheModbusTcpListener) {
    const std::string mbpoll = e2e::FindProgram("mbpoll");
    if (mbpoll.empty()) GTEST_SKIP() << "mbpoll is not installed (Debian package mbpoll)";
    start({});
    const auto r = e2e::RunProgram({mbpoll, "-m", "tcp", "-a", "1", "-r", "1", "-c", "3", "-1", "-p",
                                    std::to_string(tcpPort), "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[1]: \t700"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(-100)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[3]: \t10"), std::string::npos) << r.output;
}

TEST_F(GatewayTest, PymodbusThroughBothListeners) {
    const std::string script = std::string(PH_TEST_PEERS_DIR) + "/pymodbus_read.py";
    const std::string problem = e2e::PeerProblem({"/usr/bin/python3", script, "--probe"});
    if (!problem.empty()) GTEST_SKIP() << "the pymodbus client cannot run (Debian's python3-pymodbus): " << problem;
    start({});
    for (const auto& [form, port] : {std::pair<std::string, int>{"tcp", tcpPort}, {"rtu", rtuPort}}) {
        SCOPED_TRACE(form);
        const auto r = e2e::RunProgram({"/usr/bin/python3", script, "127.0.0.1", std::to_string(port), form, "1", "3"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "700 -100 10\n700 -100 10\n700 -100 10\n");
    }
}

TEST_F(GatewayTest, LibmodbusThroughTheModbusTcpListener) {
#if !PH_HAVE_LIBMODBUS
    GTEST_SKIP() << "built without libmodbus (Debian package libmodbus-dev)";
#else
    start({});
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", tcpPort);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_slave(ctx, 1);
    for (int i = 0; i < 5; ++i) {
        std::uint16_t regs[3] = {};
        ASSERT_EQ(modbus_read_registers(ctx, 0, 3, regs), 3) << modbus_strerror(errno);
        EXPECT_EQ(regs[0], 700);
        EXPECT_EQ(static_cast<std::int16_t>(regs[1]), -100);
        EXPECT_EQ(regs[2], 10);
    }
    // A function the sensor does not know never reaches the line.
    std::uint16_t in[3] = {};
    EXPECT_EQ(modbus_read_input_registers(ctx, 0, 3, in), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    modbus_close(ctx);
    modbus_free(ctx);
    EXPECT_EQ(simLog().find(" 04 "), std::string::npos) << simLog();
#endif
}

// Five clients at once, one station each, while the poll runs at 100 ms:
// every reply matches its own request (unit, function, transaction id),
// and the poll's records lose nothing.
TEST_F(GatewayTest, FiveClientsAtOnceWhileThePollRuns) {
    start({}, "1,2,3,4,5,6", 30);
    std::atomic<int> wrong{0}, good{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 5; ++k) {
        clients.emplace_back([&, k] {
            Client c(tcpPort);
            if (!c.ok()) {
                ++wrong;
                return;
            }
            const auto unit = static_cast<std::uint8_t>(k + 2);
            for (int i = 0; i < 12; ++i) {
                const auto tid = static_cast<std::uint16_t>(1000 * k + i);
                c.send(Mbap(tid, unit, kDataQuery));
                const Bytes r = c.read(15);
                const bool matches = r.size() == 15 && r[0] == (tid >> 8) && r[1] == (tid & 0xFF) && r[2] == 0 &&
                                     r[3] == 0 && r[5] == 9 && r[6] == unit && r[7] == 3 && r[8] == 6 && r[9] == 0x02 &&
                                     r[10] == 0xBC;
                matches ? ++good : ++wrong;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, 60);
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(WaitCli(pid_), 0) << ReadFile(dir / "err");
    pid_ = -1;
    const auto records = Lines(ReadFile(dir / "records.json"));
    ASSERT_EQ(records.size(), 30u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_NE(records[i].find("\"seq\": " + std::to_string(i + 1) + ","), std::string::npos) << records[i];
        EXPECT_EQ(records[i].find("error"), std::string::npos) << records[i];
    }
    EXPECT_NE(ReadFile(dir / "err").find("client requests served 60, timed out 0, refused 0"), std::string::npos)
        << ReadFile(dir / "err");
}

// What clients do wrong: the connection is closed, the line never sees
// it, and the others are still served.
TEST_F(GatewayTest, FaultsFromClients) {
    start({"--serve-clients", "3", "--verbose"});
    const std::size_t logBefore = Lines(simLog()).size();
    {
        // A write without --serve-writes: exception 01, nothing on the line.
        Client c(tcpPort);
        ASSERT_TRUE(c.send(Mbap(7, 1, {0x06, 0x0A, 0x04, 0x00, 0x09})));
        EXPECT_EQ(c.read(9), Mbap(7, 1, {0x86, 0x01}));
        // Station 0 and a unit past the line's: 0x0A, the connection stays.
        ASSERT_TRUE(c.send(Mbap(8, 0, kDataQuery)));
        EXPECT_EQ(c.read(9), Mbap(8, 0, {0x83, 0x0A}));
        ASSERT_TRUE(c.send(Mbap(9, 251, kDataQuery)));
        EXPECT_EQ(c.read(9), Mbap(9, 251, {0x83, 0x0A}));
        // A silent station: 0x0B after the timeout.
        ASSERT_TRUE(c.send(Mbap(10, 9, kDataQuery)));
        EXPECT_EQ(c.read(9), Mbap(10, 9, {0x83, 0x0B}));
    }
    {
        // A web page's request carried to the RTU listener, with a valid
        // write frame inside it: closed, never hunted through.
        Client c(rtuPort);
        std::string http = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        Bytes b(http.begin(), http.end());
        const Bytes write = WithCrc({0x01, 0x06, 0x0A, 0x04, 0x00, 0x09});
        b.insert(b.end(), write.begin(), write.end());
        ASSERT_TRUE(c.send(b));
        EXPECT_TRUE(c.closedWithin(2000));
    }
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"protocol id 1", Mbap(1, 1, kDataQuery, 1)},
             {"length 1", {0, 1, 0, 0, 0, 1, 1}},
             {"length 300", {0, 1, 0, 0, 0x01, 0x2C, 1}}}) {
        SCOPED_TRACE(what);
        Client c(tcpPort);
        ASSERT_TRUE(c.send(bytes));
        EXPECT_TRUE(c.closedWithin(2000));
    }
    {
        // Half a frame, then silence: dropped after 1 s.
        Client c(rtuPort);
        ASSERT_TRUE(c.send({0x01, 0x03, 0x00}));
        EXPECT_FALSE(c.closedWithin(500));
        EXPECT_TRUE(c.closedWithin(2500));
    }
    {
        // Gone mid-request: its reply has nowhere to go, and nobody minds.
        Client c(rtuPort);
        ASSERT_TRUE(c.send(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x03})));
        c.close();
    }
    // The ones before have been seen to go: the one gone mid-request
    // holds its place until its exchange is over.
    ASSERT_TRUE(allClientsGone(3000)) << ReadFile(dir / "err");
    {
        // One client too many on a listener is closed at once; the others
        // are served, and the other listener has a cap of its own.
        const Bytes read = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
        Client a(tcpPort), b(tcpPort), c(tcpPort);
        for (Client* k : {&a, &b, &c}) {
            ASSERT_TRUE(k->send(Mbap(11, 1, kDataQuery)));
            ASSERT_EQ(k->read(15).size(), 15u);
        }
        Client extra(tcpPort);
        EXPECT_TRUE(extra.closedWithin(2000));
        Client d(rtuPort);
        ASSERT_TRUE(d.send(read));
        const Bytes r = d.read(11);
        ASSERT_EQ(r.size(), 11u);
        EXPECT_EQ(r[2], 6);
    }
    const std::string err = stop();
    // The simulator saw the polls, the silent station, the one that left
    // mid-request and the last reads, and no write at all.
    const std::string log = simLog();
    for (const auto& line : Lines(log)) EXPECT_NE(line.substr(0, 5), "01 06") << line;
    EXPECT_GT(Lines(log).size(), logBefore);
    EXPECT_NE(err.find("timed out 1, refused 3"), std::string::npos) << err;
    // --verbose: each client request and reply in hex, with its address.
    const std::regex shown("gateway 127\\.0\\.0\\.1:\\d+: request 00 07 00 00 00 06 01 06 0A 04 00 09\n"
                           "gateway 127\\.0\\.0\\.1:\\d+: reply 00 07 00 00 00 03 01 86 01\n");
    EXPECT_TRUE(std::regex_search(err, shown)) << err;
}

// A client that sends and never reads is cut once its unsent replies pass
// the bound, and the poll meanwhile keeps every tick.
TEST_F(GatewayTest, AClientThatStopsReadingIsDisconnected) {
    start({}, "1", 50);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(tcpPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Refused requests are answered without the line, as fast as they come.
    Bytes burst;
    for (int i = 0; i < 1000; ++i) {
        const Bytes one = Mbap(static_cast<std::uint16_t>(i), 1, {0x04, 0x00, 0x00, 0x00, 0x03});
        burst.insert(burst.end(), one.begin(), one.end());
    }
    bool cut = false;
    // Well before the poll's 5 s are over (its end would reset it too).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!cut && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) cut = true;
        if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "the connection stayed open";
    ASSERT_EQ(WaitCli(pid_), 0) << ReadFile(dir / "err");
    pid_ = -1;
    const auto records = Lines(ReadFile(dir / "records.json"));
    ASSERT_EQ(records.size(), 50u);
    for (const auto& r : records) EXPECT_EQ(r.find("error"), std::string::npos) << r;
}

// serve: no poll of its own; with --serve-writes a parameter write goes
// through and reads back, and an address change goes out only to a
// silent address.
TEST_F(GatewayTest, ServeWithWrites) {
    start({"--serve-writes"}, "1,2", 0, false);
    Client c(tcpPort);
    ASSERT_TRUE(c.send(Mbap(1, 1, {0x06, 0x0A, 0x05, 0xFB, 0x2E})));
    EXPECT_EQ(c.read(12), Mbap(1, 1, {0x06, 0x0A, 0x05, 0xFB, 0x2E}));
    ASSERT_TRUE(c.send(Mbap(2, 1, {0x03, 0x00, 0x05, 0x00, 0x01})));  // read back where the sensor keeps it
    EXPECT_EQ(c.read(11), Mbap(2, 1, {0x03, 0x02, 0xFB, 0x2E}));
    // Address 2 answers: the change to it is refused, and never sent.
    ASSERT_TRUE(c.send(Mbap(3, 1, {0x06, 0x0B, 0x00, 0x00, 0x02})));
    EXPECT_EQ(c.read(9), Mbap(3, 1, {0x86, 0x03}));
    ASSERT_TRUE(c.send(Mbap(4, 1, {0x06, 0x0B, 0x00, 0x00, 0x05})));
    EXPECT_EQ(c.read(12), Mbap(4, 1, {0x06, 0x0B, 0x00, 0x00, 0x05}));
    ASSERT_TRUE(c.send(Mbap(5, 5, kDataQuery)));
    EXPECT_EQ(c.read(15).size(), 15u);
    // Writes to station 250 stay refused, with --serve-writes too.
    ASSERT_TRUE(c.send(Mbap(6, 250, {0x06, 0x0B, 0x00, 0x00, 0x07})));
    EXPECT_EQ(c.read(9), Mbap(6, 250, {0x86, 0x01}));
    const std::string err = stop();
    EXPECT_NE(err.find("served 4, timed out 0, refused 2"), std::string::npos) << err;
    EXPECT_EQ(simLog().find("01 06 0B 00 00 02"), std::string::npos) << simLog();
    EXPECT_NE(simLog().find("01 06 0B 00 00 05"), std::string::npos) << simLog();
    EXPECT_FALSE(e2e::ReadLines(dir / "sim.log").empty());
    EXPECT_TRUE(ReadFile(dir / "records.json").empty()) << "serve writes no records";
}

// The port gone under serve: 0x0A for MODBUS TCP clients, at once while
// it stays away, and the connection stays open.
TEST_F(GatewayTest, APortLostIsPathUnavailable) {
    start({}, "1", 0, false);
    Client c(tcpPort);
    ASSERT_TRUE(c.send(Mbap(1, 1, kDataQuery)));
    EXPECT_EQ(c.read(15).size(), 15u);
    ASSERT_EQ(sim.stop(), 0);
    for (std::uint16_t tid : {2, 3}) {
        ASSERT_TRUE(c.send(Mbap(tid, 1, kDataQuery)));
        EXPECT_EQ(c.read(9), Mbap(tid, 1, {0x83, 0x0A})) << tid;
    }
    const std::string err = stop();
    EXPECT_NE(err.find("served 1, timed out 0, refused 0, port lost 2"), std::string::npos) << err;
}

// A listener that cannot bind is exit code 3, naming the address and why.
TEST_F(GatewayTest, AListenerThatCannotBindIsExit3) {
    port_ = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port_.empty()) << sim.error();
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const std::string command : {"poll", "serve"}) {
        std::vector<std::string> args{command, "--port", port_, "--serve-rtu", where};
        if (command == "poll") args.insert(args.end(), {"--interval", "100", "--count", "2"});
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("--serve-rtu: cannot listen on " + where + ": Address already in use"), std::string::npos)
            << r.err;
    }
    ::close(taken);
}

// The poll's own records, checked: as many as asked, in order, each its own
// reply (a reply of another station would be an error record), no overrun.
void ExpectEveryTickKept(const std::string& records, std::size_t count, const std::string& err) {
    const auto lines = Lines(records);
    ASSERT_EQ(lines.size(), count) << err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"seq\": " + std::to_string(i + 1) + ","), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("error"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\"ph\": 7"), std::string::npos) << lines[i];
    }
    EXPECT_NE(err.find("late replies discarded 0 (0 bytes), overruns 0"), std::string::npos) << err;
}

// Clients asking unit 9, where no sensor answers, as fast as they are
// answered, through a 100 ms poll on a line paced at 9600 baud: the poll
// keeps every tick and each MODBUS TCP request is answered 0x0B.
class AbsentStation : public GatewayTest {
protected:
    void run(int tcpClients, int rtuClients) {
        simExtra = {"--pace", "9600"};
        start({"--baud", "9600"}, "1", 30);
        std::atomic<bool> done{false};
        std::atomic<int> asked{0}, wrong{0};
        std::vector<std::thread> clients;
        for (int k = 0; k < tcpClients + rtuClients; ++k) {
            const bool mbap = k < tcpClients;
            clients.emplace_back([&, mbap, k] {
                Client c(mbap ? tcpPort : rtuPort);
                // Until the poll is over and closes the connection.
                for (std::uint16_t tid = 1; !done && c.ok() && !c.closed(); ++tid) {
                    if (mbap) {
                        c.send(Mbap(tid, 9, kDataQuery));
                        const Bytes r = c.read(9, 1000);
                        if (c.closed()) break;
                        r == Mbap(tid, 9, {0x83, 0x0B}) ? ++asked : ++wrong;
                    } else {
                        // An RTU client hears what a line gives: nothing.
                        c.send(WithCrc({9, 0x03, 0x00, 0x00, 0x00, 0x03}));
                        const Bytes r = c.read(5, 150);
                        if (c.closed()) break;
                        r.empty() ? ++asked : ++wrong;
                    }
                }
                (void)k;
            });
        }
        const int status = WaitCli(pid_);
        pid_ = -1;
        done = true;
        for (auto& t : clients) t.join();
        const std::string err = ReadFile(dir / "err");
        ASSERT_EQ(status, 0) << err;
        ExpectEveryTickKept(ReadFile(dir / "records.json"), 30, err);
        EXPECT_GT(asked, 5);
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(AbsentStation, OneModbusTcpClient) { run(1, 0); }
TEST_F(AbsentStation, EightModbusTcpClients) { run(8, 0); }
TEST_F(AbsentStation, OneRtuClient) { run(0, 1); }

// Address queries with random payloads: each is exception 01 and never
// reaches the line; the window's own query, among them, is forwarded and
// answered; the poll keeps every tick.
TEST_F(GatewayTest, AddressQueriesPassOnlyInTheWindowsForm) {
    simExtra = {"--pace", "9600"};
    start({"--baud", "9600"}, "1", 30);
    std::mt19937 rng(5489);
    std::uniform_int_distribution<int> byte(0, 255);
    const Bytes exact{0x25, 0x02, 0x00, 0x00, 0x01};
    Client c(tcpPort);
    int refused = 0, answered = 0;
    for (std::uint16_t tid = 1; tid <= 300; ++tid) {
        Bytes pdu = exact;
        if (tid % 30 != 0) {
            for (std::size_t i = 1; i < pdu.size(); ++i) pdu[i] = static_cast<std::uint8_t>(byte(rng));
            if (pdu == exact) continue;
        }
        ASSERT_TRUE(c.send(Mbap(tid, 250, pdu)));
        if (pdu != exact) {
            EXPECT_EQ(c.read(9), Mbap(tid, 250, {0xA5, 0x01})) << tid;
            ++refused;
        } else {
            const Bytes r = c.read(11);
            ASSERT_EQ(r.size(), 11u) << tid;
            EXPECT_EQ(r[7], 0x25);
            ++answered;
        }
    }
    EXPECT_EQ(answered, 10);
    ASSERT_EQ(WaitCli(pid_), 0) << ReadFile(dir / "err");
    pid_ = -1;
    const std::string err = ReadFile(dir / "err");
    ExpectEveryTickKept(ReadFile(dir / "records.json"), 30, err);
    for (const auto& line : Lines(simLog())) {
        if (line.rfind("FA 25", 0) == 0) {
            EXPECT_EQ(line, "FA 25 02 00 00 01 99 FE");
        }
    }
}

// A slow but present station, answering after the client's wait: the
// client gets 0x0B, the late reply is the gateway's (counted in its
// summary) and never the poll's, whose every record is its own sensor's.
// No hold, so the slow station is asked on every tick.
TEST_F(GatewayTest, ASlowStationsLateReplyIsNeverThePolls) {
    simExtra = {"--pace", "9600", "--delay-at", "2:30"};
    start({"--baud", "9600", "--serve-hold", "0"}, "1,2", 30);
    std::atomic<bool> done{false};
    std::atomic<int> late{0}, other{0};
    std::thread client([&] {
        Client c(tcpPort);
        for (std::uint16_t tid = 1; !done && c.ok() && !c.closed(); ++tid) {
            c.send(Mbap(tid, 2, kDataQuery));
            const Bytes r = c.read(9, 1000);
            if (c.closed()) break;
            r == Mbap(tid, 2, {0x83, 0x0B}) ? ++late : ++other;
        }
    });
    const int status = WaitCli(pid_);
    pid_ = -1;
    done = true;
    client.join();
    const std::string err = ReadFile(dir / "err");
    ASSERT_EQ(status, 0) << err;
    ExpectEveryTickKept(ReadFile(dir / "records.json"), 30, err);
    EXPECT_GT(late, 10);
    EXPECT_EQ(other, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("gateway: .*late replies discarded (\\d+) \\((\\d+) bytes\\)")))
        << err;
    EXPECT_GE(std::stoi(m[1]), late - 1) << err;  // the last may still have been on its way
    EXPECT_GE(std::stoi(m[2]), 11 * std::stoi(m[1])) << err;
}

// A connection that sends one byte now and then, for as long as it is
// let: reconnecting whenever it is closed, until stopped.
class SlowSender {
public:
    SlowSender(int port, std::chrono::milliseconds every) {
        thread_ = std::thread([this, port, every] {
            while (!stop_) {
                Client c(port);
                const Bytes request = WithCrc({1, 0x03, 0x00, 0x00, 0x00, 0x03});
                for (std::size_t i = 0; !stop_ && c.ok() && i < request.size(); ++i) {
                    if (!c.send({request[i]})) break;
                    // Sleeps in small steps, so that a close is seen.
                    if (c.closedWithin(static_cast<int>(every.count()))) break;
                }
            }
        });
    }
    ~SlowSender() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How long a normal read takes to get in and be answered, trying a new
// connection every 100 ms; -1 if not within the time.
long long TimeToRead(int port, bool mbap, int withinMs) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::milliseconds(withinMs);
    while (std::chrono::steady_clock::now() < end) {
        Client c(port);
        const bool sent = mbap ? c.send(Mbap(5, 1, kDataQuery)) : c.send(WithCrc({1, 0x03, 0x00, 0x00, 0x00, 0x03}));
        if (sent && c.read(mbap ? 15 : 11, 500).size() == (mbap ? 15u : 11u)) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Every slot of both listeners taken by connections that send nothing,
// and slow senders (a byte every 0.9 s) besides: a normal read on either
// listener still gets in within 3 s, by taking the place of one that
// never completed a request. Each listener has its own cap.
TEST_F(GatewayTest, IdleAndSlowConnectionsCannotHoldTheSlots) {
    start({"--serve-clients", "8"}, "1", 0, false);
    std::vector<std::unique_ptr<Client>> idle;
    for (int k = 0; k < 8; ++k) {
        idle.push_back(std::make_unique<Client>(tcpPort));
        idle.push_back(std::make_unique<Client>(rtuPort));
    }
    std::vector<std::unique_ptr<SlowSender>> slow;
    for (int k = 0; k < 4; ++k) {
        slow.push_back(std::make_unique<SlowSender>(tcpPort, std::chrono::milliseconds(900)));
        slow.push_back(std::make_unique<SlowSender>(rtuPort, std::chrono::milliseconds(900)));
    }
    for (const bool mbap : {true, false}) {
        SCOPED_TRACE(mbap ? "MODBUS TCP" : "RTU over TCP");
        const long long ms = TimeToRead(mbap ? tcpPort : rtuPort, mbap, 3000);
        EXPECT_GE(ms, 0) << "no read got in within 3 s";
    }
    slow.clear();
    idle.clear();
    // The second for a request counts from its first byte: bytes 0.4 s
    // apart do not stretch it.
    Client trickle(rtuPort);
    const Bytes request = WithCrc({1, 0x03, 0x00, 0x00, 0x00, 0x03});
    const auto first = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
        trickle.send({request[i]});
        closed = trickle.closedWithin(400);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(1700));
}

// A client that reads now and then, well within --serve-idle, keeps its
// connection through a flood of new connections at the cap; once it stops
// asking it is closed after --serve-idle. (Shortened: a read every 1.5 s
// against a 3 s --serve-idle and a cap of 2.)
TEST_F(GatewayTest, AServedClientKeepsItsPlaceUntilItIsIdle) {
    start({"--serve-clients", "2", "--serve-idle", "3", "--verbose"}, "1", 0, false);
    Client served(tcpPort);
    ASSERT_TRUE(served.send(Mbap(1, 1, kDataQuery)));
    ASSERT_EQ(served.read(15).size(), 15u);
    std::atomic<bool> enough{false};
    std::atomic<int> flood{0};
    std::thread flooder([&] {
        std::vector<std::unique_ptr<Client>> held;
        while (!enough) {
            held.push_back(std::make_unique<Client>(tcpPort));
            ++flood;
            if (held.size() > 200) held.erase(held.begin());  // each kept 4 s: older than 2 s at the cap
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (std::uint16_t tid = 2; tid < 6; ++tid) {
        EXPECT_FALSE(served.closedWithin(1500)) << tid;
        ASSERT_TRUE(served.send(Mbap(tid, 1, kDataQuery)));
        const Bytes r = served.read(15);
        ASSERT_EQ(r.size(), 15u) << tid;
        EXPECT_EQ(r[1], tid);
    }
    enough = true;
    flooder.join();
    EXPECT_GT(flood, 200);
    // Now silent: closed once --serve-idle is over, not before.
    const auto quiet = std::chrono::steady_clock::now();
    EXPECT_TRUE(served.closedWithin(5000));
    const auto after = std::chrono::steady_clock::now() - quiet;
    EXPECT_GE(after, std::chrono::milliseconds(2500));
    const std::string err = stop();
    EXPECT_NE(err.find("no complete request for 3 s"), std::string::npos) << err;
    EXPECT_NE(err.find("its place taken by a new connection"), std::string::npos) << err;
}

}  // namespace
}  // namespace ph::clitest
