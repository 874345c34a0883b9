// What a gateway lets through to the sensor's line for a network client:
// only the sensor's own frame forms, writes only when allowed, and the
// reply length each forwarded request waits for.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/client_request.h"
#include "protocol/crc16.h"

namespace ph {
namespace {

// Works on its own copy of the body and appends the check low byte first, the order MODBUS RTU
// uses on the line.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> f) {
    const std::uint16_t crc = Crc16Value(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// One request and what must become of it. writes is the gateway's permission, not a property of
// the frame. replyLength and addressChange are compared for forwarded requests alone; the other
// rows just fill them in.
struct Case {
    const char* what;
    std::vector<std::uint8_t> body;  // without the check
    bool writes;
    ClientVerdict verdict;
    std::size_t replyLength;  // for Forward
    bool addressChange;
};

TEST(ClientRequest, OnlyTheSensorsFormsReachTheLine) {
    // A read of n registers is answered with 5 + 2n bytes: address, function, byte count, data and
    // check. That gives 11 for three registers and 255 for 125; 126 would need 257, more than the
    // 256 an RTU frame may have. A register write is echoed, so its reply has 8 bytes. Address 250
    // takes the address query and nothing else, even with writes allowed, and address 0 gets no
    // reply because nobody answers a broadcast.
    const std::vector<Case> cases = {
        {"data query", {1, 3, 0, 0, 0, 3}, false, ClientVerdict::Forward, 11, false},
        {"one register", {7, 3, 0, 4, 0, 1}, false, ClientVerdict::Forward, 7, false},
        {"largest read", {1, 3, 0, 0, 0, 125}, false, ClientVerdict::Forward, 255, false},
        {"read of 126 registers", {1, 3, 0, 0, 0, 126}, false, ClientVerdict::IllegalFunction, 0, false},
        {"read of none", {1, 3, 0, 0, 0, 0}, false, ClientVerdict::IllegalFunction, 0, false},
        {"write without writes", {1, 6, 0x0A, 0x04, 0, 9}, false, ClientVerdict::IllegalFunction, 0, false},
        {"write with writes", {1, 6, 0x0A, 0x04, 0, 9}, true, ClientVerdict::Forward, 8, false},
        {"address change without writes", {1, 6, 0x0B, 0x00, 0, 5}, false, ClientVerdict::IllegalFunction, 0, false},
        {"address change with writes", {1, 6, 0x0B, 0x00, 0, 5}, true, ClientVerdict::Forward, 8, true},
        {"address query", {250, 0x25, 2, 0, 0, 1}, false, ClientVerdict::Forward, 7, false},
        // The address query passes only in the form the window sends.
        {"address query, another register", {250, 0x25, 2, 1, 0, 1}, false, ClientVerdict::IllegalFunction, 0, false},
        {"address query, another count", {250, 0x25, 2, 0, 0, 2}, false, ClientVerdict::IllegalFunction, 0, false},
        {"address query, random payload", {250, 0x25, 0x9C, 0x41, 0xE7, 0x0D}, false, ClientVerdict::IllegalFunction, 0,
         false},
        {"address query at a sensor", {1, 0x25, 2, 0, 0, 1}, false, ClientVerdict::IllegalFunction, 0, false},
        {"write to 250 with writes", {250, 6, 0x0B, 0x00, 0, 5}, true, ClientVerdict::IllegalFunction, 0, false},
        {"read at 250", {250, 3, 0, 0, 0, 3}, false, ClientVerdict::Unreachable, 0, false},
        {"unit 251", {251, 3, 0, 0, 0, 3}, false, ClientVerdict::Unreachable, 0, false},
        {"broadcast read", {0, 3, 0, 0, 0, 3}, false, ClientVerdict::NoReply, 0, false},
        {"broadcast write with writes", {0, 6, 0x0A, 0x04, 0, 9}, true, ClientVerdict::NoReply, 0, false},
        {"input registers", {1, 4, 0, 0, 0, 3}, false, ClientVerdict::IllegalFunction, 0, false},
        {"write multiple", {1, 16, 0, 0, 0, 1, 2, 0, 9}, true, ClientVerdict::IllegalFunction, 0, false},
        {"short read", {1, 3, 0, 0}, false, ClientVerdict::IllegalFunction, 0, false},
    };
    for (const Case& k : cases) {
        const auto frame = WithCrc(k.body);
        // Makes sure the check is good first, so that a refusal below is due to the request's form
        // and not to a spoilt frame.
        ASSERT_TRUE(HasValidCheck(frame.data(), frame.size())) << k.what;
        const ClientCheck c = CheckClientFrame(frame.data(), frame.size(), k.writes);
        EXPECT_EQ(c.verdict, k.verdict) << k.what;
        // A request that is not forwarded waits for no reply, so the remaining fields are not
        // compared.
        if (k.verdict != ClientVerdict::Forward) continue;
        EXPECT_EQ(c.expected.length, k.replyLength) << k.what;
        // The reply must come from the same station and carry the same function code as the
        // request.
        EXPECT_EQ(c.expected.station, frame[0]) << k.what;
        EXPECT_EQ(c.expected.function, frame[1]) << k.what;
        // The bytes are passed on unchanged, check included.
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), c.frame.begin())) << k.what;
        EXPECT_EQ(c.addressChange, k.addressChange) << k.what;
        // The new address counts only when the request changes it. It is the value written to
        // register 0x0B00, which is 5 in both forwarded and refused rows of this kind.
        if (k.addressChange) {
            EXPECT_EQ(c.newAddress, 5) << k.what;
        }
    }
}

TEST(ClientRequest, ExceptionFramesAndChecks) {
    // An exception reply is address, function with its top bit set, code and two check bytes.
    // Function 6 thus becomes 0x86.
    const auto e = ExceptionFrame(1, 6, kIllegalFunction);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[1], 0x86);
    EXPECT_EQ(e[2], 0x01);
    EXPECT_TRUE(HasValidCheck(e.data(), e.size()));
    auto spoilt = WithCrc({1, 3, 0, 0, 0, 3});
    // Byte 7 is the second check byte; one flipped bit in it must be enough to fail the frame.
    spoilt[7] ^= 1;
    EXPECT_FALSE(HasValidCheck(spoilt.data(), spoilt.size()));
    EXPECT_FALSE(HasValidCheck(spoilt.data(), 3));
}

}  // namespace
}  // namespace ph
