// ph-sensor-cli: the sensor from a shell. Wiring only: options, sigpipe,
// the command.
#include <QCoreApplication>
#include <cstdio>
#include <map>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/poll_loop.h"
#include "cli/record.h"
#include "cli/shutdown.h"

int main(int argc, char** argv) {
    using namespace ph::cli;
    const ParseResult parsed = ParseCommandLine(argc, argv);
    const CliOptions& o = parsed.options;
    if (o.help && parsed.errors.empty()) {
        std::fputs(UsageText(o.command).c_str(), stdout);
        return kExitOk;
    }
    if (!parsed.errors.empty()) {
        for (const std::string& e : parsed.errors) std::fprintf(stderr, "ph-sensor-cli: %s\n", e.c_str());
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);
    SignalPipe sigpipe;
    if (!sigpipe.install()) {
        std::fprintf(stderr, "ph-sensor-cli: cannot set up signal handling\n");
        return kExitPort;
    }
    const Context context{o, sigpipe, QCoreApplication::applicationDirPath().toStdString(), NewRunId()};
    static const std::map<std::string, int (*)(const Context&)> kRun = {
        {"read", RunRead},       {"poll", RunPoll},   {"serve", RunServe},   {"get", RunGet},   {"set", RunSet},
        {"address", RunAddress}, {"set-address", RunSetAddress},       {"scan", RunScan},
        {"ports", RunPorts},     {"map", RunMap},     {"calibrate", RunCalibrate},
    };
    return kRun.at(o.command)(context);
}
