/*
 * Turns the port text of a request into a line object that is not opened yet. The text is first
 * resolved through the COMn links, then the target decides: a device gets a SerialLine, while a
 * URL is parsed and its scheme picks one of the two network lines. A fault comes back as a null
 * line with its kind and message.
 */
#include "link/line/line_factory.h"

#include <cstdint>

#include "link/core/device_path.h"
#include "link/core/line_url.h"
#include "link/core/port_target.h"
#include "link/core/settings_folder.h"
#include "link/line/modbus_tcp_line.h"
#include "link/line/rtu_over_tcp_line.h"
#include "link/line/serial_line.h"

namespace ph::link {

std::optional<int> ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) return std::nullopt;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    // The length check left one or two digits, so n cannot overflow. COM0 and COM07 fail on the
    // leading zero, COM10 passes.
    if (n < 1 || n > 99 || name[3] == '0') return std::nullopt;
    return n;
}

std::string ResolvePort(const std::string& port, const std::string& programDir) {
    // COM17 to COM99 are numbers to ComNumber but not links here: they go on as a plain path.
    if (const auto n = ComNumber(port); n && *n <= kComPorts) {
        return ResolveDevicePath(SettingsFolder(programDir), static_cast<std::int16_t>(*n));
    }
    return port;
}

LineMade MakeLine(const LineRequest& r, StopSignals& stops) {
    const std::string path = ResolvePort(r.port, r.programDir);
    // A URL given as the port was checked with the options; one a COMn
    // link leads to is checked now.
    const PortTarget target = ResolveTarget(path);
    if (target.isDevice()) {
        // The serial line gets the resolved path, the network lines below the port as given.
        return {std::make_unique<SerialLine>(stops, path, r.baud, r.rs485, r.verbose),
                LineMade::Fault::None, {}};
    }
    const LineUrlParse url = ParseLineUrl(target.path);
    if (!url.url) {
        return {nullptr, LineMade::Fault::Unusable,
                "port " + r.port + " names a network line that cannot be used: " + url.error};
    }
    // Goes by the given flags, since r.baud holds 9600 even when nobody asked for it. With both
    // given, the message names --baud.
    if (r.baudGiven || r.rs485Given) {
        return {nullptr, LineMade::Fault::NotASerial,
                std::string(r.baudGiven ? "--baud" : "--rs485") + ": not for port " + r.port + ", which names " +
                    target.path + "; the line's settings belong to the device server"};
    }
    if (url.url->scheme == LineScheme::RtuOverTcp) {
        return {std::make_unique<RtuOverTcpLine>(stops, r.port, *url.url, r.connectLimit, r.verbose),
                LineMade::Fault::None, {}};
    }
    return {std::make_unique<ModbusTcpLine>(stops, r.port, *url.url, r.connectLimit, r.verbose),
            LineMade::Fault::None, {}};
}

}  // namespace ph::link
