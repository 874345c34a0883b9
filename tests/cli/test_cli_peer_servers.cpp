// Third-party MODBUS TCP servers holding the sensor's register map (a
// pymodbus server and a libmodbus one): the tool reads and writes them
// over tcp:// and must find the very values it finds on the simulator.
// They know no address query, so that is left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "json_lines.h"
#include "net_sim.h"

namespace ph::clitest {
namespace {

// What the tool makes of a server: every value it reads, a write and its
// read-back, by name.
std::map<std::string, std::string> WhatTheToolSees(const std::string& url) {
    std::map<std::string, std::string> seen;
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--port", url, "--format", "json"});
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, 0) << args[0] << " on " << url << ": " << r.err;
        const auto lines = JsonLines(r.out);
        return lines.empty() ? QJsonObject{} : lines.back();
    };
    const QJsonObject m = run({"read"});
    for (const char* field : {"ph", "raw_voltage", "analysis_voltage"}) {
        seen[field] = QString::number(m.value(field).toDouble()).toStdString();
    }
    for (const char* name : {"coefficient", "ph0-voltage", "offset", "voltage"}) {
        seen[name] = QString::number(run({"get", name}).value("value").toInt()).toStdString();
    }
    const QJsonObject write = run({"set", "offset", "-12"});
    seen["set offset"] = QString::number(write.value("read").toInt()).toStdString();
    seen["offset after"] = QString::number(run({"get", "offset"}).value("value").toInt()).toStdString();
    const QJsonObject coefficient = run({"set", "coefficient", "7001"});
    seen["set coefficient"] = QString::number(coefficient.value("read").toInt()).toStdString();
    return seen;
}

class PeerServers : public ::testing::Test {
protected:
    static std::map<std::string, std::string> OnTheSimulator() {
        NetSim sim;
        EXPECT_TRUE(sim.start()) << sim.sim.error();
        return WhatTheToolSees(sim.tcpUrl());
    }
    // The server started on a free port; its URL, or empty.
    std::string start(std::vector<std::string> argv) {
        const std::string port = std::to_string(FreeLoopbackPort());
        argv.push_back(port);
        child_ = std::make_unique<e2e::LineChild>(argv);
        const std::string said = child_->line();
        if (said != "listen-tcp: 127.0.0.1:" + port) return {};
        return "tcp://127.0.0.1:" + port;
    }
    std::unique_ptr<e2e::LineChild> child_;
};

TEST_F(PeerServers, APymodbusServerAgreesWithTheSimulator) {
    const std::string problem = e2e::PeerProblem({"/usr/bin/python3", PH_PYMODBUS_SERVER, "--probe"});
    if (!problem.empty()) GTEST_SKIP() << "the pymodbus server cannot run (Debian's python3-pymodbus): " << problem;
    const std::string url = start({"/usr/bin/python3", PH_PYMODBUS_SERVER});
    ASSERT_FALSE(url.empty()) << "the pymodbus server did not start";
    const auto seen = WhatTheToolSees(url);
    EXPECT_EQ(seen, OnTheSimulator());
    EXPECT_EQ(seen.at("coefficient"), "7632");
}

TEST_F(PeerServers, ALibmodbusServerAgreesWithTheSimulator) {
    if (std::string(PH_LIBMODBUS_SERVER).empty()) GTEST_SKIP() << "built without libmodbus";
    const std::string url = start({PH_LIBMODBUS_SERVER});
    ASSERT_FALSE(url.empty()) << "the libmodbus server did not start";
    const auto seen = WhatTheToolSees(url);
    EXPECT_EQ(seen, OnTheSimulator());
    EXPECT_EQ(seen.at("ph0-voltage"), "-5479");
}

}  // namespace
}  // namespace ph::clitest
