#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "outputs/line_sink.h"
#include "poll/master.h"
#include "process/say.h"
#include "process/shutdown.h"
#include "link/line/line.h"

// What every command is given, and the steps most of them share: the
// port named on the command line opened (or the exit code that says why
// not) and the output opened.
namespace ph::cli {

struct Context {
    const CliOptions& options;
    SignalPipe& sigpipe;
    std::string programDir;
    std::string run;  // this run's random id
};

// The line the command names, not yet open (link/line/line_factory.h
// makes it), or the exit code after the message.
struct LineChoice {
    std::unique_ptr<Line> line;  // empty when the port cannot be used
    int exitCode = 0;            // then: why, with the message said
};
LineChoice LineOf(const Context& c);
// Opens the command's line; nothing on success, else the exit code after
// the message has been said.
std::optional<int> OpenPort(Line& line);

// stdout in the chosen format, or nothing after a message (exit 4).
std::unique_ptr<LineSink> OpenStdout(const Context& c);
// After a failed write: the message, unless stdout's reader has gone,
// which main turns into a quiet end for one-shot commands.
void SayOutputFault(const LineSink& out);

// The stdout output and the opened port most commands start with.
class PortSession {
public:
    explicit PortSession(const Context& c);
    // Nothing when both are ready, else the exit code after the message.
    std::optional<int> open();
    LineSink& out() { return *out_; }
    Master& master() { return *master_; }
    // Writes a field list; false (the message said) when stdout fails.
    bool show(const Fields& f);
    // The port as given and the device it led to ("COM1, which led to
    // /dev/ttyS0"), for a message that a silent sensor may be on another
    // line than the one meant.
    std::string portText() const;

private:
    const Context& c_;
    std::unique_ptr<LineSink> out_;
    LineChoice line_;
    std::unique_ptr<Master> master_;
};

// A reply fault as a message ("address 3: no reply (timeout)"); a
// timeout names the port when one is given (see PortSession::portText).
std::string FaultText(int address, const Exchange& ex, const std::string& port = {});

}  // namespace ph::cli
