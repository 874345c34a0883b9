#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outputs/http/history_store.h"

// The status JSON and the Prometheus metrics: pure functions of one
// snapshot of the process, so both always tell the same numbers.
namespace ph::http {

struct BrokerView {
    bool connected = false;
    std::size_t queued = 0;
};

struct ProcessView {
    std::string host;  // the machine's name, for the page's title
    std::string port;  // as given on the command line
    bool portOpen = false;
    std::string run;
    WallClock::time_point started;
    int intervalMs = 0;
    int historyS = 0;
    int failAfter = 0;
    std::optional<BrokerView> broker;  // only with --mqtt
    std::optional<instrument::AlarmSettings> alarm;  // only with an alarm band
    bool calibrationWatched = false;
    std::optional<double> calibrationDueDays;
    std::vector<AddressView> addresses;
};

// One JSON object (no line end). `last` is the record exactly as
// --format json writes it.
std::string StatusJson(const ProcessView& p);

// The text exposition format 0.0.4.
std::string MetricsText(const ProcessView& p);
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// The record's JSON object without its line end.
std::string RecordObject(const Record& r);

}  // namespace ph::http
