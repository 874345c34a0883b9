// The gateway in the process that owns the line (ph-sensor-cli serve):
// the time it adds to a request, beside the same request made directly on
// a line of its own in the same run, turn by turn (both lines paced at
// 9600 baud by the simulator); and the requests per second it sustains
// for 8 clients on a 19200 line, against the wire's own limit.
#include <modbus.h>
#include <sys/wait.h>

#include <atomic>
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

}  // namespace

int main(int argc, char** argv) {
    int requests = 300, seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--requests") requests = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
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
    return lost == 0 ? 0 : 1;
}
