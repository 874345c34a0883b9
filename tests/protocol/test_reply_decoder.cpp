#include <gtest/gtest.h>

#include <sstream>

#include "protocol/reply_decoder.h"
#include "protocol/request_frames.h"

namespace ph {
namespace {

std::vector<std::uint8_t> B(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

ReplyRecord Record(int cmdType, int target = 0) {
    ReplyRecord r;
    r.cmdType = static_cast<std::int16_t>(cmdType);
    r.readTarget = static_cast<std::int16_t>(target);
    return r;
}

using U = std::vector<BoxUpdate>;

TEST(ReplyDecoder, RepliesAndTheBoxesTheyFill) {
    struct Case {
        const char* name;
        std::string block;
        ReplyRecord record;
        std::string start;
        U updates;
    };
    const Case cases[] = {
        {"three registers", "01 03 06 02 BC FF 9C 00 0A 12 34", Record(1), "0",
         {{Box::Value0, "7.00"}, {Box::Value1, "-100"}, {Box::Value2, "10"}}},
        {"signed edges", "01 03 06 7F FF 80 00 FF FF 00 00", Record(1), "0",
         {{Box::Value0, "327.67"}, {Box::Value1, "-32768"}, {Box::Value2, "-1"}}},
        {"unsigned pH edges", "01 03 02 80 00 00 00", Record(1), "0", {{Box::Value0, "327.68"}}},
        {"pH 655.35", "01 03 02 FF FF 00 00", Record(1), "0", {{Box::Value0, "655.35"}}},
        {"one register", "01 03 02 00 05 00 00", Record(1), "0", {{Box::Value0, "0.05"}}},
        {"byte count 0", "01 03 00 00 00", Record(1), "0", {}},
        {"byte count 1", "01 03 01 00 00 00", Record(1), "0", {}},
        {"byte count odd", "01 03 05 00 01 00 02 00 00 00", Record(1), "0",
         {{Box::Value0, "0.01"}, {Box::Value1, "2"}}},
        {"seven registers", "01 03 0E 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 00", Record(1), "0",
         {{Box::Value0, "0.01"}, {Box::Value1, "2"}, {Box::Value2, "3"}, {Box::Value3, "0.04"}}},
        {"two replies in one block", "01 03 02 02 BC 00 00 01 03 02 03 00 00 00", Record(1), "0",
         {{Box::Value0, "7.00"}}},
        {"short block", "01 03 06 02 BC FF", Record(1), "0", {{Box::Value0, "7.00"}}},
        {"short block mid register", "01 03 06 02 BC FF 9C 00", Record(1), "0",
         {{Box::Value0, "7.00"}, {Box::Value1, "-100"}}},
        {"only header", "01 03", Record(1), "0", {}},
        {"empty", "", Record(1), "0", {}},
        {"start 1", "01 03 04 00 01 00 02 00 00", Record(1), "1", {{Box::Value1, "1"}, {Box::Value2, "2"}}},
        {"start 3", "01 03 04 00 01 00 02 00 00", Record(1), "3", {{Box::Value3, "0.01"}}},
        {"start 4 maps nothing", "01 03 04 00 01 00 02 00 00", Record(1), "4", {}},
        {"start not a number", "01 03 02 02 BC 00 00", Record(1), "abc", {{Box::Value0, "7.00"}}},
        {"start huge", "01 03 02 02 BC 00 00", Record(1), "1e300", {}},
        {"start negative", "01 03 04 00 01 00 02 00 00", Record(1), "-1", {{Box::Value0, "0.02"}}},
        {"start fraction", "01 03 02 02 BC 00 00", Record(1), "0.9", {{Box::Value0, "7.00"}}},
        {"register read H", "01 03 02 05 F8 00 00", Record(2, 1), "0", {{Box::SetValueH, "1528"}}},
        {"register read L", "01 03 02 F6 8E 00 00", Record(2, 2), "0", {{Box::SetValueL, "-2418"}}},
        {"register read scaling", "01 03 02 80 00 00 00", Record(2, 3), "0", {{Box::SetValue0, "-32768"}}},
        {"register read v0", "01 03 02 FF FF 00 00", Record(2, 4), "0", {{Box::SetValue1, "-1"}}},
        {"register read offset", "01 03 02 7F FF 00 00", Record(2, 5), "0", {{Box::SetValue2, "32767"}}},
        {"register read 12 stays 12", "01 03 02 00 0C 00 00", Record(2, 1), "0", {{Box::SetValueH, "12"}}},
        {"register read short", "01 03 02 05", Record(2, 1), "0", {}},
        {"register read no target", "01 03 02 05 F8", Record(2, 0), "0", {}},
        {"write echo shown only", "01 06 0A 04 00 08 CA 15", Record(3), "0", {}},
        {"before any request", "01 03 02 05 F8", Record(0), "0", {}},
        {"address reply", "FA 25 02 F9 00 00 00", Record(5), "0", {{Box::SetID0, "249"}, {Box::StationID, "249"}}},
        {"address reply short", "FA 25 02", Record(5), "0", {}},
        {"exception reply decoded all the same", "01 83 02 C0 F1", Record(1), "0", {{Box::Value0, "493.93"}}},
    };
    const NumberFormat fmt{"."};
    for (const auto& c : cases) {
        const auto block = B(c.block);
        const DecodedReply r = DecodeReply(block.data(), block.size(), c.record, c.start, fmt);
        EXPECT_EQ(r.updates, c.updates) << c.name;
        EXPECT_EQ(r.hexText.size(), block.size() * 3) << c.name;
    }
}

TEST(ReplyDecoder, AddressChangeEchoCarriesTheNewAddress) {
    ReplyRecord change = Record(5);
    change.addressChange = std::array<std::uint8_t, 6>{0x01, 0x06, 0x0B, 0x00, 0x00, 0x02};
    const NumberFormat fmt{"."};
    // Only the whole echo gives the new address; anything else keeps byte 3.
    const struct {
        const char* name;
        const char* block;
        const char* address;
    } cases[] = {
        {"echo", "01 06 0B 00 00 02 0A 2F", "2"},
        {"another frame", "01 06 0B 07 00 02 00 00", "7"},
        {"echo cut short", "01 06 0B 00 00", "0"},
        {"echo up to byte 4, another byte 5", "01 06 0B 00 00 05 00 00", "0"},
    };
    for (const auto& c : cases) {
        const auto block = B(c.block);
        EXPECT_EQ(DecodeReply(block.data(), block.size(), change, "0", fmt).updates,
                  (U{{Box::SetID0, c.address}, {Box::StationID, c.address}}))
            << c.name;
    }
}

TEST(ReplyDecoder, DecimalSeparatorFollowsTheSystem) {
    const auto block = B("01 03 02 02 BD 00 00");
    const auto r = DecodeReply(block.data(), block.size(), Record(1), "0", NumberFormat{","});
    EXPECT_EQ(r.updates, (U{{Box::Value0, "7,01"}}));
    EXPECT_EQ(r.hexText, " 01 03 02 02 BD 00 00");
}

}  // namespace
}  // namespace ph
