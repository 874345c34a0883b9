// Resident memory of poll --http's history when full: 10 addresses every
// 140 ms for an hour (25715 records each), filed through the real service
// and listener in a fraction of the time (the records carry the times a
// real hour would give them). Then one more hour, to show the memory stays
// where it is once the history is full.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "outputs/http/http_server.h"
#include "outputs/http/http_service.h"

namespace {

long RssKib() {
    std::ifstream f("/proc/self/status");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> value;
            return value;
        }
        f.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace

int main() {
    using namespace ph::http;
    using namespace std::chrono;
    constexpr int kAddresses = 10;
    constexpr int kIntervalMs = 140;
    constexpr int kHistoryS = 3600;
    constexpr long kPerHour = kHistoryS * 1000L / kIntervalMs;

    std::vector<int> addresses;
    for (int a = 1; a <= kAddresses; ++a) addresses.push_back(a);
    const long before = RssKib();
    ServiceSettings settings;
    settings.addresses = addresses;
    settings.run = "9f2c41d07a3be815";
    settings.port = "/dev/ttyUSB0";
    settings.host = "box";
    settings.limits = {kHistoryS, kIntervalMs, 3};
    HttpService service(std::move(settings));
    HttpServer server(service, {"127.0.0.1", 0, 16});  // port 0: any free one
    if (const std::string error = server.start(); !error.empty()) {
        std::fprintf(stderr, "bench_http_history: %s\n", error.c_str());
        return 1;
    }
    const auto start = WallClock::now();
    auto fill = [&](long from, long to) {
        for (long k = from; k < to; ++k) {
            for (const int a : addresses) {
                ph::cli::Record r;
                r.time = start + milliseconds(k * kIntervalMs);
                r.address = a;
                r.run = "9f2c41d07a3be815";
                r.seq = static_cast<unsigned long long>(k + 1);
                r.values = ph::Measurement::Of({700 + static_cast<int>(k % 10), -100 - static_cast<int>(k % 7), 10});
                service.push(r);
            }
            // The poll's queue is bounded and drops its oldest when full:
            // reading the history files what waits, as a page does, so
            // nothing pushed here is dropped however fast it comes.
            if (k % 1000 == 0) service.snapshot();
        }
        const auto patience = steady_clock::now() + seconds(30);
        while (service.snapshot().addresses[0].records < static_cast<std::uint64_t>(to)) {
            if (steady_clock::now() > patience) {
                std::fprintf(stderr, "bench_http_history: records were dropped before they were filed\n");
                std::exit(1);
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    };
    fill(0, kPerHour);
    const long full = RssKib();
    fill(kPerHour, 2 * kPerHour);
    const long later = RssKib();
    std::printf("http.history.addresses %d\nhttp.history.interval_ms %d\nhttp.history.records_per_address %ld\n",
                kAddresses, kIntervalMs, kPerHour);
    std::printf("http.history.rss_before_kib %ld\nhttp.history.rss_full_kib %ld\nhttp.history.rss_two_hours_kib %ld\n",
                before, full, later);
    std::printf("http.history.added_kib %ld\n", full - before);
    return 0;
}
