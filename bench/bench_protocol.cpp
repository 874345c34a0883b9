// Throughput of the pure protocol code: replies decoded and frames built
// per second. The window does one of each per poll, so these bound how
// much of a 50 ms tick the protocol itself can ever take.
#include <benchmark/benchmark.h>

#include "protocol/hex_text.h"
#include "protocol/number_text.h"
#include "protocol/data_query.h"
#include "protocol/reply_check.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_frames.h"

namespace {

void DecodeLoop(benchmark::State& state, const std::uint8_t* reply, std::size_t size) {
    ph::ReplyRecord record;
    record.cmdType = ph::kCmdDataQuery;
    const ph::NumberFormat fmt{"."};
    for (auto _ : state) {
        auto decoded = ph::DecodeReply(reply, size, record, "0", fmt);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeDataReply(benchmark::State& state) {
    const std::uint8_t reply[] = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x12, 0x34};
    DecodeLoop(state, reply, sizeof reply);
}
BENCHMARK(BM_DecodeDataReply);

void BM_DecodeSevenRegisters(benchmark::State& state) {
    std::uint8_t reply[19] = {0x01, 0x03, 0x0E};
    for (int i = 3; i < 17; ++i) reply[i] = static_cast<std::uint8_t>(i * 17);
    DecodeLoop(state, reply, sizeof reply);
}
BENCHMARK(BM_DecodeSevenRegisters);

void BM_BuildDataQuery(benchmark::State& state) {
    ph::FrameFields f;
    f.station = 1;
    f.function = 3;
    f.dataLength = 3;
    for (auto _ : state) {
        const ph::RequestFrame frame = ph::BuildFrame(ph::Request::DataQuery, f);
        auto text = ph::SentCommandText(frame.data(), frame.size());
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildDataQuery);

// What the command-line tool does with every reply: cut it out of the
// received bytes against the request sent, check it, decode the values.
void BM_CheckDataReply(benchmark::State& state) {
    ph::FrameFields f;
    f.station = 1;
    f.function = 3;
    f.dataLength = 3;
    const ph::ExpectedReply expected = ph::ExpectedReplyOf(ph::Request::DataQuery, f);
    const std::uint8_t reply[] = {0x01, 0x03, 0x06, 0x02, 0xBC, 0xFF, 0x9C, 0x00, 0x0A, 0x01, 0x71};
    const std::vector<ph::ValueRegister> values = {ph::kPhRegister, ph::kRawVoltageRegister,
                                                   ph::kAnalysisVoltageRegister};
    for (auto _ : state) {
        ph::ReplyFramer framer(expected);
        framer.feed(reply, sizeof reply);
        auto m = ph::DecodeValues(framer.frame(), values);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDataReply);

void BM_QueryFieldsFromText(benchmark::State& state) {
    const ph::NumberFormat fmt{"."};
    for (auto _ : state) {
        auto a = ph::ParseNumber("1", fmt);
        auto b = ph::ParseNumber("3", fmt);
        auto c = ph::ParseNumber("0", fmt);
        auto d = ph::ParseNumber("3", fmt);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryFieldsFromText);

}  // namespace

BENCHMARK_MAIN();
