#pragma once

#include <cstdint>

#include "link/line/network_line.h"
#include "protocol/mbap_client.h"

// MODBUS TCP: each request goes as an ADU under a transaction id that
// grows with every request sent (a retry too) and wraps modulo 65536, the
// sensor's address as unit id (the address query as unit 250). A reply
// under another id answers an earlier request and is discarded and
// counted, as a late reply on a serial line is; one under the right id
// but from another unit or for another function is a mismatch. The reply
// is handed back in RTU form, so the master and its checks stay the same.
//
// After a request that got no answer, the next one (its retry, or the
// next tick's) goes kIdsSkippedAfterSilence ids further on: the answer to
// the silent one may still come, and a device server that numbers its
// replies one or a few off (under the next id, say) would otherwise have
// that late answer taken for the answer to the request just sent.
namespace ph::link {

constexpr std::uint16_t kIdsSkippedAfterSilence = 255;

class ModbusTcpLine final : public NetworkLine {
public:
    using NetworkLine::NetworkLine;
    std::size_t drain() override;
    Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected,
                      std::chrono::milliseconds timeout) override;

    // The id the next request goes under.
    std::uint16_t nextTransaction() const { return client_.nextTransaction(); }

private:
    void connected() override {
        client_.clear();
        lastAnswered_ = true;  // nothing of the old connection can come
    }
    // Says so and closes: the stream cannot be followed past a bad header.
    void dropMalformed();

    mbap::Client client_;
    bool lastAnswered_ = true;
};

}  // namespace ph::link
