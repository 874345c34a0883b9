#pragma once

#include "cli/command_context.h"
#include "poll/record.h"
#include "poll/record_sink.h"

// read and poll: data queries to each address, one record per answer or
// failure, on a fixed grid of the monotonic clock for poll.
namespace ph::cli {

namespace gateway {
class LineTurns;
struct GatewayCounters;
}  // namespace gateway

// The record of one data query's outcome (an error record when it failed).
Record RecordOf(int address, const std::string& run, unsigned long long seq, WallClock::time_point sent,
                const Exchange& ex);

int RunRead(const Context& c);
int RunPoll(const Context& c);
// The poll itself, its records into any sink (a file, stdout, a broker).
int PollInto(const Context& c, RecordSink& sink);
// The same on any line: the serial port, or a fake one in tests. Its
// waits, its grid and its records' times all keep the line's clock.
// With turns, network clients' requests go on the line in the poll's slack.
int PollOn(Line& line, const CliOptions& o, const std::string& run, SignalPipe& sigpipe, RecordSink& sink,
           gateway::LineTurns* turns = nullptr);
// serve: the gateway alone on the line, until a stop.
int ServeOn(Line& line, SignalPipe& sigpipe, gateway::LineTurns& turns);
int RunServe(const Context& c);
// poll --mqtt: the records to the broker, and to --output FILE if given.
int RunBrokerPoll(const Context& c);
class BrokerSink;
class CalibrationWatch;
// The poll into `sink`, and with --http also onto the listener, which
// shows the broker's state when one is given, and the calibrations'.
int PollServing(const Context& c, RecordSink& sink, const BrokerSink* broker,
                const CalibrationWatch* calibrations = nullptr);

}  // namespace ph::cli
