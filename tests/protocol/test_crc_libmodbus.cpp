// Our frames against the frames another MODBUS implementation writes.
// libmodbus keeps its CRC to itself, so this captures what it puts on a
// pseudo-terminal for random reads and single-register writes and checks
// every byte against ours.
#include <gtest/gtest.h>
#include <modbus.h>

#include <random>

#include "protocol/crc16.h"
#include "protocol/request_frames.h"
#include "support/pty_pair.h"

namespace ph::test {
namespace {

// Gives each test a fresh pseudo-terminal with libmodbus on the slave side, while the test reads
// the master side. TearDown also runs when SetUp has failed, so ctx starts as null and is checked
// before it is closed and freed.
class LibmodbusFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ctx = modbus_new_rtu(pty.slavePath().c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        // Nobody answers; a short wait keeps the run quick.
        modbus_set_response_timeout(ctx, 0, 1000);
        ASSERT_EQ(modbus_connect(ctx), 0);
    }
    void TearDown() override {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // The request libmodbus wrote, gathered from the master side.
    std::vector<unsigned char> captured() {
        // Collects pieces until 8 bytes are there, the full length of both a read and a
        // single-register write request. The outcome of the wait is not looked at; a request that
        // stays short shows up in the caller's comparison. Taking the bytes out also leaves the
        // line empty for the next request.
        std::vector<unsigned char> bytes;
        WaitFor([&] {
            auto more = pty.readAvailable();
            bytes.insert(bytes.end(), more.begin(), more.end());
            return bytes.size() >= 8;
        });
        return bytes;
    }

    PtyPair pty;
    modbus_t* ctx = nullptr;
};

TEST_F(LibmodbusFrames, RandomReadsAndWritesCarryOurCheck) {
    // A fixed seed repeats the same requests on each run, so the number in a failure message leads
    // back to the same frame.
    std::mt19937 rng(4417);
    for (int i = 0; i < 150; ++i) {
        const int station = std::uniform_int_distribution<int>(1, 247)(rng);
        const int reg = std::uniform_int_distribution<int>(0, 65535)(rng);
        const bool write = i % 2 == 1;
        const int value = std::uniform_int_distribution<int>(0, 65535)(rng);
        // 125 is the most registers one MODBUS read may ask for, and regs below has room for just
        // that many.
        const int count = std::uniform_int_distribution<int>(1, 125)(rng);
        modbus_set_slave(ctx, station);
        std::uint16_t regs[125];
        if (write) {
            // The call returns an error once the short wait is over, as no reply comes. That is
            // expected, so its result is ignored; the request has been written by then.
            modbus_write_register(ctx, reg, static_cast<std::uint16_t>(value));
        } else {
            modbus_read_registers(ctx, reg, count, regs);
        }
        const auto frame = captured();
        ASSERT_EQ(frame.size(), 8u) << "request " << i;
        // Index 5 is the last byte before the check: address, function and two 16-bit fields make
        // six bytes.
        const Crc16Result ours = Crc16(frame.data(), frame.size(), 5);
        EXPECT_EQ(frame[6], ours.HiByte) << "request " << i;
        EXPECT_EQ(frame[7], ours.LoByte) << "request " << i;
    }
}

// Goes further than the test above: the whole frame comes from BuildFrame, so addresses, field
// order and byte order are compared as well as the check.
TEST_F(LibmodbusFrames, OurRequestsAreByteForByteWhatLibmodbusSends) {
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
        FrameFields f;
        f.station = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 247)(rng));
        std::uint16_t regs[7];
        RequestFrame ours;
        modbus_set_slave(ctx, f.station);
        if (i % 2 == 0) {
            f.function = 3;
            f.start = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
            // At most 7 registers, to match the size of regs, which libmodbus would fill from a
            // reply.
            f.dataLength = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 7)(rng));
            ours = BuildFrame(Request::DataQuery, f);
            modbus_read_registers(ctx, f.start, f.dataLength, regs);
        } else {
            f.parameterIndex = std::uniform_int_distribution<int>(0, 2)(rng);
            f.value = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng));
            ours = BuildFrame(Request::ParameterWrite, f);
            // BuildFrame is given the index alone and has to arrive at the register itself: index
            // 2 must become 0x0A06.
            modbus_write_register(ctx, 0x0A04 + f.parameterIndex, f.value);
        }
        EXPECT_EQ(captured(), std::vector<unsigned char>(ours.begin(), ours.end())) << "request " << i;
    }
}

}  // namespace
}  // namespace ph::test
