// Several sensors on one line: who answers what, what the line carries
// when they all answer at once, and a sensor that goes quiet for a while.
// Frames and checks are literals worked out apart from the code under test.
#include <gtest/gtest.h>

#include <random>

#include "sim/sensor_bus.h"

namespace ph::sim {
namespace {

const Bytes kQuery1 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
const Bytes kQuery2 = {0x02, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xF8};
const Bytes kQuery5 = {0x05, 0x03, 0x00, 0x00, 0x00, 0x03, 0x04, 0x4F};
const Bytes kQuery7 = {0x07, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xAD};
const Bytes kReply1 = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};
const Bytes kReply2 = {0x02, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x15, 0x81};
const Bytes kAddressQuery = {0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE};
const Bytes kAnswer1 = {0xFA, 0x25, 0x02, 0x01, 0x00, 0x57, 0x48};

TEST(LineOverlap, DrivenZeroWinsAndALoneReplyPassesUnchanged) {
    EXPECT_EQ(Overlap({}), Bytes{});
    EXPECT_EQ(Overlap({kAnswer1}), kAnswer1);
    EXPECT_EQ(Overlap({{0xF0, 0x3C}, {0x0F, 0xFF, 0x81}}), (Bytes{0x00, 0x3C, 0x81}))
        << "bits AND together; the longer tail has one driver";
}

TEST(SensorBus, EachAddressIsItsOwnSensor) {
    SensorBus bus({1, 2, 5});
    bus.startedAt(5)->setRegister(kRegPh, 800);
    EXPECT_EQ(bus.handle(kQuery2), kReply2);
    EXPECT_EQ(bus.handle(kQuery5), (Bytes{0x05, 0x03, 0x06, 0x03, 0x20, 0xFF, 0x9C, 0x00, 0x0A, 0xE2, 0x7C}));
    EXPECT_EQ(bus.handle(kQuery1), kReply1) << "the register set on 5 stays on 5";
    EXPECT_EQ(bus.handle(kQuery7), Bytes{}) << "nobody at 7";

    // 2 -> 7: the echo comes from 2, then 7 answers with 2's registers;
    // 1 and 5 are where they were.
    const Bytes change = {0x02, 0x06, 0x0B, 0x00, 0x00, 0x07, 0xCA, 0x1F};
    EXPECT_EQ(bus.handle(change), change);
    EXPECT_EQ(bus.handle(kQuery2), Bytes{});
    EXPECT_EQ(bus.handle(kQuery7), (Bytes{0x07, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x2A, 0xD1}));
    EXPECT_EQ(bus.handle(kQuery1), kReply1);
    EXPECT_EQ(bus.sensor(2).address(), 5);
}

TEST(SensorBus, AddressQueryToSeveralSensorsFailsItsCheck) {
    EXPECT_EQ(SensorBus({1}).handle(kAddressQuery), kAnswer1) << "one sensor: the plain answer";
    // 1, 2 and 5 answer FA 25 02 0n 00 with their own checks; on the line
    // the address byte ANDs to 00 and the checks to 55 08, while 00 00
    // would need 56 D8.
    const Bytes line = SensorBus({1, 2, 5}).handle(kAddressQuery);
    EXPECT_EQ(line, (Bytes{0xFA, 0x25, 0x02, 0x00, 0x00, 0x55, 0x08}));
    EXPECT_FALSE(CrcOk(line.data(), line.size()));
}

TEST(SensorBus, MutedSensorMissesItsSpanOnlyAndComesBack) {
    SensorBus bus({1, 2});
    ASSERT_TRUE(bus.addMute({2, 3, 2}));
    EXPECT_FALSE(bus.addMute({9, 1, 1})) << "no sensor started at 9";
    const Bytes expected[] = {kReply2, kReply2, {}, {}, kReply2, kReply2};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + " to station 2");
        EXPECT_EQ(bus.handle(kQuery2), expected[i]);
        EXPECT_EQ(bus.handle(kQuery1), kReply1) << "the neighbour's requests neither count nor go unanswered";
        if (i == 2) {
            EXPECT_EQ(bus.handle(kAddressQuery), kAnswer1) << "a muted sensor does not drive the line";
        }
    }
}

TEST(SensorBus, EverySensorDriftsOnItsOwn) {
    SensorBus bus({1, 2, 5});
    std::mt19937 rng(11);
    int apart = 0;
    for (int i = 0; i < 200; ++i) {
        bus.drift(rng);
        const std::uint16_t ph = bus.sensor(0).registerValue(kRegPh);
        if (bus.sensor(1).registerValue(kRegPh) != ph || bus.sensor(2).registerValue(kRegPh) != ph) ++apart;
    }
    EXPECT_GT(apart, 100);
}

}  // namespace
}  // namespace ph::sim
