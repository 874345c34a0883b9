// ph-sensor-cli: the sensor from a shell. Wiring only: options, sigpipe,
// the command.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "cli/cli_options.h"
#include "cli/command_context.h"
#include "cli/command_table.h"
#include "process/exit_codes.h"
#include "outputs/line_sink.h"
#include "poll/record.h"
#include "process/shutdown.h"

int main(int argc, char** argv) {
    using namespace ph::cli;
    // A closed reader shows as EPIPE on the write, never as a silent death,
    // from the first line of --help on.
    ::signal(SIGPIPE, SIG_IGN);
    const ParseResult parsed = ParseCommandLine(argc, argv, CommandSpecsOf());
    const CliOptions& o = parsed.options;
    if (o.version && parsed.errors.empty()) {
        std::printf("ph-sensor-cli %s\n", PH_VERSION);
        return kExitOk;
    }
    if (o.help && parsed.errors.empty()) {
        std::fputs(UsageText(o.command, CommandSpecsOf()).c_str(), stdout);
        return kExitOk;
    }
    if (!parsed.errors.empty()) {
        for (const std::string& e : parsed.errors) std::fprintf(stderr, "ph-sensor-cli: %s\n", e.c_str());
        return kExitUsage;
    }
    for (const std::string& w : parsed.warnings) std::fprintf(stderr, "ph-sensor-cli: %s\n", w.c_str());
    QCoreApplication app(argc, argv);
    SignalPipe sigpipe;
    if (!sigpipe.install()) {
        std::fprintf(stderr, "ph-sensor-cli: cannot set up signal handling\n");
        return kExitPort;
    }
    const Context context{o, sigpipe, QCoreApplication::applicationDirPath().toStdString(), NewRunId()};
    const CommandRow& command = *FindCommand(o.command);
    const int code = command.run(context);
    if (code == kExitOutput && !command.streams && LineSink::StdoutReaderGone()) return kExitOk;
    return code;
}
