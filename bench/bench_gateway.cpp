// The gateway in the process that owns the line (ph-sensor-cli serve):
// the time it adds to a request, beside the same request made directly on
// a line of its own in the same run, turn by turn (both lines paced at
// 9600 baud by the simulator); and the requests per second it sustains
// for 8 clients on a 19200 line, against the wire's own limit. Then the
// poll's side under clients that ask what the line cannot answer in time:
// a 100 ms poll on a line paced at 9600 baud, for --load-seconds each,
// beside clients asking an absent station in a loop, address queries with
// random payloads, and a slow station; the poll's overruns, its records
// that are not its own sensor's reply, and what the clients were answered.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "bench_sim.h"

namespace {

using ph::bench::Clock;
using ph::bench::Figure;
using ph::bench::Micros;
using ph::bench::Percentile;

// serve on the port; the MODBUS TCP port it bound, or 0.
struct Gateway {
    pid_t pid = -1;
    int out = -1;
    int port = 0;
    Gateway(const std::string& line, int baud) {
        pid = ph::e2e::SpawnPiped({PH_CLI_BINARY, "serve", "--port", line, "--baud", std::to_string(baud),
                                   "--serve-tcp", "127.0.0.1:0", "--serve-clients", "16"},
                                  true, out);
        ph::bench::TimedLines lines(out);
        const std::regex bound("serve-tcp: 127\\.0\\.0\\.1:(\\d+)");
        while (port == 0 && lines.read(ph::e2e::kPatienceMs, [&](const std::string& l, Clock::time_point) {
            std::smatch m;
            if (std::regex_search(l, m, bound)) port = std::stoi(m[1]);
        })) {
        }
    }
    ~Gateway() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) ::close(out);
    }
};

modbus_t* Connect(modbus_t* ctx) {
    if (!ctx) return nullptr;
    if (modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    return ctx;
}

void Close(modbus_t* ctx) {
    if (!ctx) return;
    modbus_close(ctx);
    modbus_free(ctx);
}

// One data query; its time in µs, or -1.
double Ask(modbus_t* ctx) {
    std::uint16_t regs[3];
    const auto t0 = Clock::now();
    return modbus_read_registers(ctx, 0, 3, regs) == 3 ? Micros(Clock::now() - t0) : -1;
}

using Bytes = std::vector<std::uint8_t>;

Bytes WithCrc(Bytes f) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : f) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

Bytes Mbap(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu) {
    const auto len = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes b(7 + pdu.size());
    b[0] = static_cast<std::uint8_t>(tid >> 8);
    b[1] = static_cast<std::uint8_t>(tid);
    b[4] = static_cast<std::uint8_t>(len >> 8);
    b[5] = static_cast<std::uint8_t>(len);
    b[6] = unit;
    std::copy(pdu.begin(), pdu.end(), b.begin() + 7);
    return b;
}

// A raw TCP client of the gateway: a request, and what comes back within
// the time (empty for silence or a closed connection).
class RawClient {
public:
    explicit RawClient(int port) {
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
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0 && !closed_; }
    Bytes ask(const Bytes& request, std::size_t n, int ms) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            closed_ = true;
            return {};
        }
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) break;
            std::uint8_t buf[300];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) {
                closed_ = true;
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// poll at 100 ms on the line for the time, serving both listeners, records
// as JSON lines into a file.
struct PollWithGateway {
    pid_t pid = -1;
    int out = -1;
    int tcp = 0, rtu = 0;
    std::string err;
    PollWithGateway(const std::string& line, const std::string& records, int seconds,
                    const std::vector<std::string>& extra) {
        std::vector<std::string> args{PH_CLI_BINARY, "poll", "--port", line, "--baud", "9600", "--interval", "100",
                                      "--duration", std::to_string(seconds), "--format", "json", "--output", records,
                                      "--serve-tcp", "127.0.0.1:0", "--serve-rtu", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = ph::e2e::SpawnPiped(args, true, out);
        ph::bench::TimedLines lines(out);
        const std::regex t("serve-tcp: 127\\.0\\.0\\.1:(\\d+)"), r("serve-rtu: 127\\.0\\.0\\.1:(\\d+)");
        while ((tcp == 0 || rtu == 0) && lines.read(ph::e2e::kPatienceMs, [&](const std::string& l, Clock::time_point) {
            std::smatch m;
            if (std::regex_search(l, m, t)) tcp = std::stoi(m[1]);
            if (std::regex_search(l, m, r)) rtu = std::stoi(m[1]);
        })) {
        }
    }
    // Until the poll ends by itself; its stderr.
    std::string finish() {
        ph::bench::TimedLines lines(out);
        while (lines.read(60000, [&](const std::string& l, Clock::time_point) { err += l + "\n"; })) {
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return err;
    }
    ~PollWithGateway() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) ::close(out);
    }
};

struct LoadResult {
    long records = 0, overruns = 0, notOwn = 0;  // poll records; overruns; any other fault
    long asked = 0, answered0B = 0, other = 0;   // client requests and their answers
    long gatewayLate = 0, pollLate = 0;
};

// One load case: the simulator's options, the poll's extra options, and
// the clients, each a loop that asks until told to stop.
template <typename Loop>
LoadResult RunLoad(const std::vector<std::string>& simArgs, const std::vector<std::string>& pollArgs, int seconds,
                   int clients, Loop loop) {
    LoadResult result;
    ph::bench::Simulator sim;
    if (!sim.start(simArgs)) {
        std::fprintf(stderr, "bench_gateway: %s\n", sim.error().c_str());
        return result;
    }
    ph::e2e::TempDir dir("ph-bench-gw");
    const std::string records = dir / "records.json";
    PollWithGateway poll(sim.slavePath(), records, seconds, pollArgs);
    if (poll.tcp == 0) {
        std::fprintf(stderr, "bench_gateway: the poll's gateway did not start\n");
        return result;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> asked{0}, answered0B{0}, other{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&, k] { loop(k, poll.tcp, poll.rtu, stop, asked, answered0B, other); });
    }
    const std::string err = poll.finish();
    stop = true;
    for (auto& t : threads) t.join();
    std::ifstream in(records);
    for (std::string line; std::getline(in, line);) {
        ++result.records;
        if (line.find("\"error\": \"overrun\"") != std::string::npos) ++result.overruns;
        else if (line.find("\"error\"") != std::string::npos || line.find("\"ph\": 7") == std::string::npos)
            ++result.notOwn;
    }
    result.asked = asked;
    result.answered0B = answered0B;
    result.other = other;
    std::smatch m;
    if (std::regex_search(err, m, std::regex("gateway: .*late replies discarded (\\d+)"))) result.gatewayLate = std::stol(m[1]);
    if (std::regex_search(err, m, std::regex("poll: .*late replies discarded (\\d+)"))) result.pollLate = std::stol(m[1]);
    return result;
}

void LoadFigures(const std::string& name, const LoadResult& r) {
    Figure("gateway.load." + name + ".records", static_cast<double>(r.records), "%.0f");
    Figure("gateway.load." + name + ".overruns", static_cast<double>(r.overruns), "%.0f");
    Figure("gateway.load." + name + ".not_own", static_cast<double>(r.notOwn), "%.0f");
    Figure("gateway.load." + name + ".client_requests", static_cast<double>(r.asked), "%.0f");
    Figure("gateway.load." + name + ".client_expected", static_cast<double>(r.answered0B), "%.0f");
    Figure("gateway.load." + name + ".client_other", static_cast<double>(r.other), "%.0f");
    Figure("gateway.load." + name + ".gateway_late", static_cast<double>(r.gatewayLate), "%.0f");
    Figure("gateway.load." + name + ".poll_late", static_cast<double>(r.pollLate), "%.0f");
}

// A MODBUS TCP client asking `unit` in a loop: 0x0B is the answer expected.
auto AskUnitInALoop(std::uint8_t unit) {
    return [unit](int, int tcp, int, std::atomic<bool>& stop, std::atomic<long>& asked, std::atomic<long>& expected,
                  std::atomic<long>& other) {
        RawClient c(tcp);
        const Bytes query{0x03, 0x00, 0x00, 0x00, 0x03};
        for (std::uint16_t tid = 1; !stop && c.ok(); ++tid) {
            const Bytes r = c.ask(Mbap(tid, unit, query), 9, 1000);
            if (!c.ok()) break;
            ++asked;
            r == Mbap(tid, unit, {0x83, 0x0B}) ? ++expected : ++other;
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 300, seconds = 10, loadSeconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--requests") requests = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
        else if (a == "--load-seconds") loadSeconds = std::atoi(argv[i + 1]);
    }
    int lost = 0;

    // The time added: the direct line and the gateway's take turns.
    {
        ph::bench::Simulator direct, behind;
        if (!direct.start({"--fixed", "--pace", "9600"}) || !behind.start({"--fixed", "--pace", "9600"})) {
            std::fprintf(stderr, "bench_gateway: %s%s\n", direct.error().c_str(), behind.error().c_str());
            return 1;
        }
        Gateway g(behind.slavePath(), 9600);
        if (g.port == 0) {
            std::fprintf(stderr, "bench_gateway: the gateway did not start\n");
            return 1;
        }
        modbus_t* rtu = Connect(modbus_new_rtu(direct.slavePath().c_str(), 9600, 'N', 8, 1));
        modbus_t* tcp = Connect(modbus_new_tcp("127.0.0.1", g.port));
        if (!rtu || !tcp) {
            std::fprintf(stderr, "bench_gateway: cannot connect\n");
            return 1;
        }
        std::vector<double> directUs, gatewayUs;
        for (int i = 0; i < requests; ++i) {
            const double a = Ask(rtu);
            const double b = Ask(tcp);
            a < 0 ? ++lost : (directUs.push_back(a), 0);
            b < 0 ? ++lost : (gatewayUs.push_back(b), 0);
        }
        Close(rtu);
        Close(tcp);
        const double d = Percentile(directUs, 0.5), w = Percentile(gatewayUs, 0.5);
        Figure("gateway.latency.direct.median_us", d);
        Figure("gateway.latency.direct.p99_us", Percentile(directUs, 0.99));
        Figure("gateway.latency.gateway.median_us", w);
        Figure("gateway.latency.gateway.p99_us", Percentile(gatewayUs, 0.99));
        Figure("gateway.latency.added.median_us", w - d);
    }

    // Throughput: 8 clients asking as fast as they are answered.
    {
        ph::bench::Simulator sim;
        if (!sim.start({"--fixed", "--pace", "19200"})) {
            std::fprintf(stderr, "bench_gateway: %s\n", sim.error().c_str());
            return 1;
        }
        Gateway g(sim.slavePath(), 19200);
        std::atomic<long> answered{0}, failed{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int k = 0; k < 8; ++k) {
            clients.emplace_back([&] {
                modbus_t* ctx = Connect(modbus_new_tcp("127.0.0.1", g.port));
                if (!ctx) {
                    ++failed;
                    return;
                }
                while (!stop) Ask(ctx) < 0 ? ++failed : ++answered;
                Close(ctx);
            });
        }
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& t : clients) t.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The wire's floor per request: 8 bytes out, 11 back at 10 bits a
        // character, and the master's 3.5-character gap (11 bits each)
        // before each request. The simulator answers as soon as the
        // request's wire time is over; a sensor that keeps a gap of its own
        // before the reply lowers the limit to the second figure.
        const double frames = (8 + 11) * 10.0 / 19200, gap = 3.5 * 11 / 19200;
        Figure("gateway.throughput.requests_per_s", static_cast<double>(answered) / s);
        Figure("gateway.throughput.wire_limit_per_s", 1.0 / (frames + gap));
        Figure("gateway.throughput.wire_limit_two_gaps_per_s", 1.0 / (frames + 2 * gap));
        Figure("gateway.throughput.failed", static_cast<double>(failed), "%.0f");
    }
    Figure("gateway.lost", lost, "%.0f");

    // The poll first, against clients asking what no line answers in time.
    const std::vector<std::string> paced{"--fixed", "--pace", "9600"};
    LoadFigures("absent1", RunLoad(paced, {}, loadSeconds, 1, AskUnitInALoop(9)));
    LoadFigures("absent8", RunLoad(paced, {}, loadSeconds, 8, AskUnitInALoop(9)));
    LoadFigures("absent1_nohold", RunLoad(paced, {"--serve-hold", "0"}, loadSeconds, 1, AskUnitInALoop(9)));
    LoadFigures("rtu1", RunLoad(paced, {}, loadSeconds, 1,
                                [](int, int, int rtu, std::atomic<bool>& stop, std::atomic<long>& asked,
                                   std::atomic<long>& expected, std::atomic<long>& other) {
                                    // Silence is what an RTU client hears of an absent station.
                                    RawClient c(rtu);
                                    const Bytes q = WithCrc({9, 0x03, 0x00, 0x00, 0x00, 0x03});
                                    while (!stop && c.ok()) {
                                        const Bytes r = c.ask(q, 5, 200);
                                        if (!c.ok()) break;
                                        ++asked;
                                        r.empty() ? ++expected : ++other;
                                    }
                                }));
    LoadFigures("query_fuzz", RunLoad(paced, {}, loadSeconds, 1,
                                      [](int, int tcp, int, std::atomic<bool>& stop, std::atomic<long>& asked,
                                         std::atomic<long>& expected, std::atomic<long>& other) {
                                          // Random payloads are exception 01; the exact query is answered.
                                          RawClient c(tcp);
                                          std::mt19937 rng(5489);
                                          std::uniform_int_distribution<int> byte(0, 255);
                                          const Bytes exact{0x25, 0x02, 0x00, 0x00, 0x01};
                                          for (std::uint16_t tid = 1; !stop && c.ok(); ++tid) {
                                              Bytes pdu = exact;
                                              if (tid % 30 != 0) {
                                                  for (std::size_t i = 1; i < pdu.size(); ++i)
                                                      pdu[i] = static_cast<std::uint8_t>(byte(rng));
                                              }
                                              const bool forwarded = pdu == exact;
                                              const Bytes r = c.ask(Mbap(tid, 250, pdu), forwarded ? 11 : 9, 1000);
                                              if (!c.ok()) break;
                                              ++asked;
                                              const bool good = forwarded ? r.size() == 11 && r[7] == 0x25
                                                                          : r == Mbap(tid, 250, {0xA5, 0x01});
                                              good ? ++expected : ++other;
                                          }
                                      }));
    // Station 2 answers 30 ms late, after the client's wait of 41 ms is over.
    std::vector<std::string> slow{"--fixed", "--pace", "9600", "--address", "1,2", "--delay-at", "2:30"};
    LoadFigures("slow", RunLoad(slow, {"--serve-hold", "0"}, loadSeconds, 1, AskUnitInALoop(2)));
    LoadFigures("slow_hold", RunLoad(slow, {}, loadSeconds, 1, AskUnitInALoop(2)));
    return lost == 0 ? 0 : 1;
}
