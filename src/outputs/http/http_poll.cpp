// poll --http: the listener and its history beside the poll's own output.
#include <QSysInfo>

#include "outputs/mqtt/broker_sink.h"
#include "process/exit_codes.h"
#include "outputs/http/http_server.h"
#include "outputs/http/http_sink.h"
#include "poll/calibration_watch.h"
#include "cli/commands.h"

namespace ph::cli {

int PollServing(const Context& c, RecordSink& sink, const BrokerSink* broker, const CalibrationWatch* calibrations) {
    const CliOptions& o = c.options;
    if (o.http.empty()) return PollInto(c, sink);
    http::ServiceSettings settings;
    settings.addresses = o.addresses;
    settings.run = c.run;
    settings.port = o.port;
    settings.host = QSysInfo::machineHostName().toStdString();
    settings.limits = {o.httpHistoryS, *o.intervalMs, o.failAfter};
    if (broker) {
        settings.broker = [broker] { return http::BrokerView{broker->connected(), broker->queued()}; };
    }
    if (o.alarmLow || o.alarmHigh) {
        instrument::AlarmSettings alarm;
        alarm.low = o.alarmLow;
        alarm.high = o.alarmHigh;
        alarm.hysteresis = o.alarmHysteresis;
        alarm.delayS = o.alarmDelayS;
        settings.alarm = alarm;
    }
    if (calibrations) {
        settings.calibration = [calibrations](int address) { return calibrations->standing(address); };
        settings.calibrationDueDays = calibrations->dueDays();
    }
    http::HttpService service(std::move(settings));
    http::HttpServer server(service, {o.httpHost, o.httpPort, o.httpClients});
    if (const std::string error = server.start(); !error.empty()) {
        Say("--http: " + error);
        return kExitPort;
    }
    http::HttpSink tee(service, sink);
    return PollInto(c, tee);
}

}  // namespace ph::cli
