// The simulator against MODBUS masters written by other people: if our
// framing or our reading of the protocol were off in the same way in the
// tool and in the simulator, these would still see it.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <regex>
#include <sstream>

#include "sim_process.h"

#if PH_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace ph::e2e {
namespace {

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start({"--fixed"})) << sim.error(); }
    void TearDown() override { EXPECT_EQ(sim.stop(), 0) << "the simulator survives a foreign master"; }
    SimProcess sim;
};

// "[6]: \t60057 (-5479)" or "[1]: \t700" -> register number and signed value.
std::map<int, int> MbpollValues(const std::string& output) {
    std::map<int, int> values;
    const std::regex line(R"(^\[(\d+)\]:\s+(-?\d+)(?:\s+\((-?\d+)\))?)");
    std::istringstream in(output);
    for (std::string s; std::getline(in, s);) {
        std::smatch m;
        if (!std::regex_search(s, m, line)) continue;
        values[std::stoi(m[1])] = std::stoi(m[3].matched ? m[3].str() : m[2].str());
    }
    return values;
}

TEST_F(PeerTest, MbpollReadsTheValuesAndReadsBackAWrite) {
    const std::string mbpoll = FindProgram("mbpoll");
    if (mbpoll.empty()) GTEST_SKIP() << "mbpoll is not installed (Debian package mbpoll)";
    // mbpoll counts references from 1: register 0 is -r 1, 0x0A05 is -r 2566.
    const std::vector<std::string> common{mbpoll, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none",
                                          "-t", "4", "-1", "-o", "5"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    const RunResult read = RunProgram(with({"-r", "1", "-c", "7", sim.slavePath()}));
    ASSERT_EQ(read.status, 0) << read.output;
    const std::map<int, int> expected{{1, 700}, {2, -100}, {3, 10}, {4, 2500}, {5, 7632}, {6, -5479}, {7, 0}};
    EXPECT_EQ(MbpollValues(read.output), expected) << read.output;

    // mbpoll writes 16-bit registers as unsigned: 64302 is -1234.
    const RunResult write = RunProgram(with({"-r", "2566", sim.slavePath(), "64302"}));
    ASSERT_EQ(write.status, 0) << write.output;
    EXPECT_NE(write.output.find("Written 1 references"), std::string::npos) << write.output;

    const RunResult back = RunProgram(with({"-r", "6", "-c", "1", sim.slavePath()}));
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(MbpollValues(back.output), (std::map<int, int>{{6, -1234}})) << back.output;
}

#if PH_HAVE_LIBMODBUS
struct ModbusContext {
    explicit ModbusContext(const std::string& path) : ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1)) {}
    ~ModbusContext() {
        if (!ctx) return;
        modbus_close(ctx);
        modbus_free(ctx);
    }
    modbus_t* ctx;
};
#endif

// libmodbus checks more of a reply than mbpoll shows: the responding
// station, the exception format, the echo of a write.
TEST_F(PeerTest, LibmodbusSeesExceptionsAndFollowsAnAddressChange) {
#if PH_HAVE_LIBMODBUS
    ModbusContext m(sim.slavePath());
    ASSERT_NE(m.ctx, nullptr);
    modbus_set_response_timeout(m.ctx, 5, 0);
    ASSERT_EQ(modbus_set_slave(m.ctx, 1), 0);
    ASSERT_EQ(modbus_connect(m.ctx), 0) << modbus_strerror(errno);

    std::uint16_t regs[7] = {};
    ASSERT_EQ(modbus_read_registers(m.ctx, 0, 7, regs), 7) << modbus_strerror(errno);
    EXPECT_EQ(static_cast<std::int16_t>(regs[5]), -5479);

    EXPECT_EQ(modbus_read_registers(m.ctx, 30, 3, regs), -1);
    EXPECT_EQ(errno, EMBXILADD) << modbus_strerror(errno);
    EXPECT_EQ(modbus_read_input_registers(m.ctx, 0, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILFUN) << modbus_strerror(errno);

    ASSERT_EQ(modbus_write_register(m.ctx, 0x0B00, 7), 1) << modbus_strerror(errno);
    ASSERT_EQ(modbus_set_slave(m.ctx, 7), 0);
    ASSERT_EQ(modbus_read_registers(m.ctx, 0, 3, regs), 3) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 700);
    EXPECT_EQ(static_cast<std::int16_t>(regs[1]), -100);
    EXPECT_EQ(regs[2], 10);
#else
    GTEST_SKIP() << "libmodbus is not installed (Debian package libmodbus-dev)";
#endif
}

}  // namespace
}  // namespace ph::e2e
