#include "cli/command_context.h"


#include "process/exit_codes.h"
#include "link/core/device_path.h"
#include "link/core/line_url.h"
#include "link/line/modbus_tcp_line.h"
#include "link/core/port_target.h"
#include "link/line/rtu_over_tcp_line.h"
#include "link/line/serial_line.h"
#include "link/core/settings_folder.h"
#include "cli/port_text.h"

namespace ph::cli {

std::optional<int> ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) return std::nullopt;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    if (n < 1 || n > 99 || name[3] == '0') return std::nullopt;
    return n;
}

std::string ResolvePort(const std::string& port, const std::string& programDir) {
    if (const auto n = ComNumber(port); n && *n <= kComPorts) {
        return ResolveDevicePath(SettingsFolder(programDir), static_cast<std::int16_t>(*n));
    }
    return port;
}

LineChoice LineOf(const Context& c) {
    const CliOptions& o = c.options;
    const std::string path = ResolvePort(o.port, c.programDir);
    // A URL given as the port was checked with the options; one a COMn
    // link leads to is checked now.
    const PortTarget target = ResolveTarget(path);
    if (target.isDevice()) {
        return {std::make_unique<link::SerialLine>(c.sigpipe, path, o.baud, o.rs485, o.verbose, Say), 0};
    }
    const LineUrlParse url = ParseLineUrl(target.path);
    if (!url.url) {
        Say("port " + o.port + " names a network line that cannot be used: " + url.error);
        return {nullptr, kExitPort};
    }
    if (o.baudGiven || o.rs485Given) {
        Say(std::string(o.baudGiven ? "--baud" : "--rs485") + ": not for port " + o.port + ", which names " +
            target.path + "; the line's settings belong to the device server");
        return {nullptr, kExitUsage};
    }
    const std::chrono::milliseconds limit(o.timeoutMs);
    if (url.url->scheme == LineScheme::RtuOverTcp) {
        return {std::make_unique<link::RtuOverTcpLine>(c.sigpipe, o.port, *url.url, limit, o.verbose), 0};
    }
    return {std::make_unique<link::ModbusTcpLine>(c.sigpipe, o.port, *url.url, limit, o.verbose), 0};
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
    out_ = OpenStdout(c_);
    if (!out_) return kExitOutput;
    line_ = LineOf(c_);
    if (!line_.line) return line_.exitCode;
    master_ = std::make_unique<Master>(*line_.line, c_.options);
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
    const PortTarget target = ResolveTarget(ResolvePort(given, c_.programDir));
    return target.path == given ? given : given + ", which led to " + target.path;
}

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
