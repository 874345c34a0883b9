#include "cli/plans.h"

namespace ph::cli {

PollPlan PollPlanOf(const CliOptions& o) {
    PollPlan p;
    p.baud = o.baud;
    p.addresses = o.addresses;
    p.timeoutMs = o.timeoutMs;
    p.retries = o.retries;
    p.gapMs = o.gapMs;
    p.reconnectAfter = o.reconnectAfter;
    p.intervalMs = o.intervalMs;
    p.count = o.count;
    p.durationS = o.durationS;
    p.alarm.low = o.alarmLow;
    p.alarm.high = o.alarmHigh;
    p.alarm.hysteresis = o.alarmHysteresis;
    p.alarm.delayS = o.alarmDelayS;
    p.failAfter = o.failAfter;
    return p;
}

std::unique_ptr<CalibrationWatch> CalibrationWatchOf(const CliOptions& o) {
    if (!o.calibrationWatched()) return nullptr;
    return std::make_unique<CalibrationWatch>(
        o.calibrationRecord.empty() ? std::string(kDefaultCalibrationRecord) : o.calibrationRecord,
        o.calibrationDueDays);
}

gateway::ServePlan ServePlanOf(const CliOptions& o) {
    gateway::ServePlan p;
    p.serveTcp = o.serveTcp;
    p.serveTcpHost = o.serveTcpHost;
    p.serveTcpPort = o.serveTcpPort;
    p.serveRtu = o.serveRtu;
    p.serveRtuHost = o.serveRtuHost;
    p.serveRtuPort = o.serveRtuPort;
    p.serveWrites = o.serveWrites;
    p.serveClients = o.serveClients;
    p.serveTimeoutMs = o.serveTimeoutMs;
    p.serveHoldS = o.serveHoldS;
    p.serveIdleS = o.serveIdleS;
    p.serveUnsent = o.serveUnsent;
    p.serveInput = o.serveInput;
    p.verbose = o.verbose;
    p.besidePoll = o.command == "poll";
    return p;
}

}  // namespace ph::cli
