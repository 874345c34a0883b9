// MODBUS TCP's transaction ids against a small scripted server: ids grow
// with each request and wrap at 65536, a retry goes under a new one, a
// late reply under an old one is passed over, and the right id from
// another unit or for another function is a mismatch.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "poll/master.h"
#include "link/line/modbus_tcp_line.h"
#include "protocol/mbap.h"
#include "protocol/request_frames.h"

namespace ph::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

class NoStops : public link::StopSignals {
public:
    NoStops() { (void)!::pipe(p_); }
    ~NoStops() override {
        ::close(p_[0]);
        ::close(p_[1]);
    }
    int fd() const override { return p_[0]; }
    void collect() override {}
    bool stopRequested() const override { return false; }
    bool takeWake() override { return false; }

private:
    int p_[2] = {-1, -1};
};

// An ADU answering a three-register read of unit with the values.
Bytes ReadReply(std::uint16_t id, std::uint8_t unit, std::uint8_t function, std::uint16_t first) {
    const Bytes rtu = {unit, function, 6, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first), 0, 1, 0, 2,
                       0, 0};  // the check bytes are dropped
    return *mbap::FromRtu(rtu.data(), rtu.size(), id);
}

// One connection; each request's id is kept, and the script says what
// goes back for the nth request (nothing: silence).
class ScriptedServer {
public:
    using Script = std::function<Bytes(std::size_t n, std::uint16_t id, std::uint8_t unit)>;
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    LineUrl url() const { return {LineScheme::ModbusTcp, "127.0.0.1", static_cast<std::uint16_t>(port_)}; }
    // Read only after the line closed (the thread has ended by then).
    std::vector<std::uint16_t> ids;

private:
    void serve() {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        mbap::StreamFramer in;
        std::uint8_t buf[4096];
        while (true) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            in.feed(buf, static_cast<std::size_t>(got));
            while (auto adu = in.next()) {
                const auto h = mbap::ReadHeader(adu->data(), adu->size());
                ids.push_back(h->transaction);
                const Bytes out = script_(ids.size(), h->transaction, h->unit);
                if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }
    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

ExpectedReply Expect(const FrameFields& f) { return ExpectedReplyOf(Request::DataQuery, f); }

FrameFields Query() {
    FrameFields f;
    f.station = 1;
    f.function = 3;
    f.dataLength = 3;
    return f;
}

TEST(ModbusTcpTransactions, GrowAndWrapAtSixtyFiveThousandFiveHundredAndThirtySix) {
    ScriptedServer server([](std::size_t, std::uint16_t id, std::uint8_t unit) { return ReadReply(id, unit, 3, 700); });
    NoStops stops;
    {
        link::ModbusTcpLine line(stops, "tcp", server.url(), milliseconds(1000), false);
        ASSERT_EQ(line.open().error, link::OpenError::None);
        const RequestFrame frame = BuildFrame(Request::DataQuery, Query());
        for (int k = 0; k < 65538; ++k) {
            const link::Exchange ex = line.exchange(frame, Expect(Query()), milliseconds(1000));
            ASSERT_EQ(ex.fault, ReplyFault::None) << k;
        }
    }
    ASSERT_EQ(server.ids.size(), 65538u);
    for (std::size_t k = 1; k < server.ids.size(); ++k) {
        ASSERT_EQ(server.ids[k], static_cast<std::uint16_t>(server.ids[k - 1] + 1)) << k;
    }
    EXPECT_EQ(server.ids[65535], 0);
}

TEST(ModbusTcpTransactions, RetriesLateRepliesAndMismatches) {
    // 1: silent, so the master retries; 2: a late reply under the first
    // id (another value) before the right one; 3: another unit; 4:
    // another function.
    ScriptedServer server([](std::size_t n, std::uint16_t id, std::uint8_t unit) -> Bytes {
        switch (n) {
            case 1: return {};
            case 2: {
                Bytes b = ReadReply(static_cast<std::uint16_t>(id - 1), unit, 3, 111);
                const Bytes right = ReadReply(id, unit, 3, 700);
                b.insert(b.end(), right.begin(), right.end());
                return b;
            }
            case 3: return ReadReply(id, static_cast<std::uint8_t>(unit + 1), 3, 700);
            case 4: return ReadReply(id, unit, 4, 700);
            default: return ReadReply(id, unit, 3, 700);
        }
    });
    NoStops stops;
    PollPlan o;
    o.timeoutMs = 200;
    o.retries = 1;
    {
        link::ModbusTcpLine line(stops, "tcp", server.url(), milliseconds(1000), false);
        ASSERT_EQ(line.open().error, link::OpenError::None);
        Master master(line, o);
        const link::Exchange first = master.ask(Request::DataQuery, Query());
        ASSERT_EQ(first.fault, ReplyFault::None);
        EXPECT_EQ(DecodeMeasurement(first.frame)->value[0], 700);  // pH 7.00
        EXPECT_EQ(master.counters().timeouts, 1u);
        EXPECT_EQ(master.ask(Request::DataQuery, Query()).fault, ReplyFault::Mismatch);
        EXPECT_EQ(master.ask(Request::DataQuery, Query()).fault, ReplyFault::Mismatch);
        EXPECT_EQ(master.ask(Request::DataQuery, Query()).fault, ReplyFault::None);
    }
    ASSERT_EQ(server.ids.size(), 5u);
    EXPECT_NE(server.ids[0], server.ids[1]) << "the retry went under the same id";
    // Far from the silent one's, where a misnumbered late answer may be;
    // after an answer the ids go on one at a time.
    EXPECT_EQ(server.ids[1], static_cast<std::uint16_t>(server.ids[0] + 256));
    EXPECT_EQ(server.ids[2], static_cast<std::uint16_t>(server.ids[1] + 1));
}

}  // namespace
}  // namespace ph::cli
