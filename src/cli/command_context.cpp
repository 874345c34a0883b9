/*
 * Turns the parsed options into what a command works with: a line, an output on stdout and a
 * Master that asks over the line. A step that fails says its own message and hands back an exit
 * code or null, so the caller has nothing left to print. PortSession::open runs the steps in order
 * and keeps their results; out(), master() and show() dereference those, so they need an open()
 * that returned nothing.
 */
#include "cli/command_context.h"

#include "process/exit_codes.h"
#include "cli/plans.h"
#include "link/core/port_target.h"
#include "link/line/line_factory.h"

namespace ph::cli {

LineChoice LineOf(const Context& c) {
    const CliOptions& o = c.options;
    link::LineRequest r;
    r.port = o.port;
    r.programDir = c.programDir;
    r.baud = o.baud;
    r.rs485 = o.rs485;
    r.baudGiven = o.baudGiven;
    r.rs485Given = o.rs485Given;
    r.connectLimit = std::chrono::milliseconds(o.timeoutMs);
    r.verbose = o.verbose;
    link::LineMade made = link::MakeLine(r, c.sigpipe);
    if (made.fault == link::LineMade::Fault::None) return {std::move(made.line), 0};
    Say(made.message);
    // Only NotASerial counts as a usage error; every other fault gives kExitPort, the code
    // OpenPort returns too.
    return {nullptr, made.fault == link::LineMade::Fault::NotASerial ? kExitUsage : kExitPort};
}

std::optional<int> OpenPort(Line& line) {
    const OpenResult r = line.open();
    if (r.error == OpenError::None) return std::nullopt;
    Say(r.message);
    return kExitPort;
}

std::unique_ptr<LineSink> OpenStdout(const Context& c) {
    std::string error;
    auto sink = LineSink::Open({}, c.options.format, error);
    if (!sink) Say(error);
    else sink->watchStop(c.sigpipe);
    return sink;
}

void SayOutputFault(const LineSink& out) {
    if (!out.readerGone()) Say(out.error());
}

PortSession::PortSession(const Context& c) : c_(c) {}

std::optional<int> PortSession::open() {
    // The output comes first, so a failure here ends the command before a line is made.
    out_ = OpenStdout(c_);
    if (!out_) return kExitOutput;
    line_ = LineOf(c_);
    if (!line_.line) return line_.exitCode;
    // Built on a line that is not open yet, so a Master exists even when OpenPort then fails.
    master_ = std::make_unique<Master>(*line_.line, PollPlanOf(c_.options));
    return OpenPort(*line_.line);
}

bool PortSession::show(const Fields& f) {
    if (out_->writeFields(f)) return true;
    SayOutputFault(*out_);
    return false;
}

std::string PortSession::portText() const {
    const std::string& given = c_.options.port;
    // Every link followed: the device itself, which is what the operator
    // has to recognise (a COM1 that fell back to /dev/ttyS0, a real port).
    const PortTarget target = ResolveTarget(link::ResolvePort(given, c_.programDir));
    return target.path == given ? given : given + ", which led to " + target.path;
}

// The lost port is tested before the fault, so it wins when both are set. Address 3 with Timeout
// and port COM1 gives "address 3: no reply (timeout) on COM1"; the other faults leave the port
// out.
std::string FaultText(int address, const Exchange& ex, const std::string& port) {
    const std::string where = "address " + std::to_string(address) + ": ";
    if (ex.portLost) return where + "the port was lost";
    if (ex.fault == ReplyFault::Exception) return where + "exception reply: " + ExceptionName(ex.exceptionCode);
    if (ex.fault == ReplyFault::Crc) return where + "reply with a bad check (crc)";
    if (ex.fault == ReplyFault::Length) return where + "reply of the wrong length or form";
    if (ex.fault == ReplyFault::Mismatch) return where + "reply from another station or for another function (mismatch)";
    if (ex.fault == ReplyFault::Timeout) return where + "no reply (timeout)" + (port.empty() ? "" : " on " + port);
    return where + "ok";
}

}  // namespace ph::cli
