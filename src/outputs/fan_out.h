#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/http/http_server.h"
#include "outputs/http/http_service.h"
#include "outputs/http/http_sink.h"
#include "outputs/line_sink.h"
#include "outputs/mqtt/broker_settings.h"
#include "outputs/mqtt/broker_sink.h"
#include "outputs/mqtt/mqtt_publisher.h"
#include "outputs/output_format.h"
#include "poll/calibration_watch.h"
#include "poll/record_sink.h"
#include "process/shutdown.h"

// Every output of a poll behind one RecordSink: the line sink (stdout or a
// file), the broker and the page, put together once from a plan. A new
// output is its own sink plus one line in Open and one in the write order.
namespace ph::cli {

// Which outputs a poll has, as plain values (the front door fills it in).
struct OutputPlan {
    // The records as lines; off when the broker is the output and no
    // file is asked for.
    bool lines = true;
    std::string output;  // empty: stdout
    OutputFormat format = OutputFormat::Text;
    // poll --mqtt
    std::optional<mqtt::BrokerSettings> broker;
    mqtt::PublisherOptions publishing;
    // poll --http (its broker and calibration views are filled in here)
    std::optional<http::ServiceSettings> page;
    http::ListenSettings pageListen;
    // poll --calibration-record, --calibration-due: the record watched,
    // for the broker and the page.
    std::optional<std::string> calibrationRecord;
    std::optional<double> calibrationDueDays;
};

class FanOut : public RecordSink {
public:
    explicit FanOut(SignalPipe& sigpipe) : sigpipe_(sigpipe) {}
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Opens the plan's outputs: the line sink, the calibration watch, the
    // broker, the page. 0,
    // or the exit code after the message when one cannot be had; finish
    // is due either way.
    int open(OutputPlan plan);

    bool write(const Record& r) override;
    void reopen() override;
    std::string error() const override;
    bool broken() const override;
    void portStateChanged(bool open) override;

    // After the poll: the page closed, then the broker's queue given its
    // last chance (a second stop signal cuts it short). The poll's exit
    // code, or the output fault of a broker refusal that came late.
    int finish(int code);

private:
    struct Page {
        explicit Page(http::ServiceSettings s, http::ListenSettings l)
            : service(std::move(s)), server(service, std::move(l)), sink(service) {}
        http::HttpService service;
        http::HttpServer server;
        http::HttpSink sink;
    };

    SignalPipe& sigpipe_;
    std::unique_ptr<LineSink> lines_;
    std::unique_ptr<CalibrationWatch> calibrations_;
    std::unique_ptr<BrokerSink> broker_;
    std::unique_ptr<Page> page_;
    // The outputs in the order each record reaches them.
    std::vector<RecordSink*> parts_;
    const RecordSink* failed_ = nullptr;  // the part whose write failed
};

}  // namespace ph::cli
