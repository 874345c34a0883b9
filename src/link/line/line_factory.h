#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/line/line.h"

// The one place a port text becomes a Line: a serial device (a path, or
// the device a COMn link leads to) or a network line for a URL, given
// directly or as the target of a COMn link. A new backend is one more
// branch here.
namespace ph::link {

// The window offers COM1..COM16, and so does the tool.
constexpr int kComPorts = 16;

// n for "COMn" (1..99), else nothing; COM1..COM16 are the window's.
std::optional<int> ComNumber(const std::string& name);
// COMn through the folder and links the window uses; a path as it is.
std::string ResolvePort(const std::string& port, const std::string& programDir);

// What the command line says about the line, before it is opened.
struct LineRequest {
    std::string port;        // as given: a device path, a URL, or COMn
    std::string programDir;  // where the COMn links are looked for
    int baud = 9600;
    bool rs485 = false;
    // Given explicitly: a network line refuses them (they belong to the
    // device server).
    bool baudGiven = false;
    bool rs485Given = false;
    std::chrono::milliseconds connectLimit{500};
    bool verbose = false;
};

struct LineMade {
    enum class Fault {
        None,
        Unusable,     // a network line whose URL cannot be used
        NotASerial    // --baud or --rs485 for a network line
    };
    std::unique_ptr<Line> line;  // empty on a fault
    Fault fault = Fault::None;
    std::string message;         // the fault, as it is said
};

// What a line says of its own goes through its notes (Line::setNotes).
LineMade MakeLine(const LineRequest& r, StopSignals& stops);

}  // namespace ph::link
