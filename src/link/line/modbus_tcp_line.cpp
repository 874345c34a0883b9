#include "link/line/modbus_tcp_line.h"

namespace ph::link {

std::size_t ModbusTcpLine::drain() {
    // Whole late ADUs are dropped; a part of one stays in the stream so
    // that the next header is found where it starts.
    const std::size_t n = drainInto([this](const std::uint8_t* data, std::size_t size) {
        client_.feed(data, size);
        while (client_.nextReply()) {
        }
    });
    // Counted once, as this drain's late bytes.
    std::size_t passedOverBytes = 0;
    client_.takePassedOver(passedOverBytes);
    if (client_.malformed()) dropMalformed();
    return n;
}

void ModbusTcpLine::dropMalformed() {
    // The next exchange finds the line closed: a lost port, reconnected.
    note("port " + name_ + ": the device server sent a header no MODBUS TCP peer sends; reconnecting");
    close();
}

Exchange ModbusTcpLine::exchange(const RequestFrame& frame, const ExpectedReply& expected,
                                 std::chrono::milliseconds timeout) {
    Exchange ex;
    if (fd_ < 0) {
        ex.portLost = true;
        return ex;
    }
    if (!lastAnswered_) client_.skip(kIdsSkippedAfterSilence);
    const auto adu = client_.request(frame.data(), frame.size());
    if (!adu) {
        ex.fault = ReplyFault::Length;
        return ex;
    }
    if (!sendRequest(adu->data(), adu->size(), timeout, ex)) return ex;
    const auto deadline = lastActivity_ + timeout;
    std::optional<mbap::Bytes> reply;
    ByteVector shown;
    std::size_t total = 0;
    awaitReply(
        [&](const std::uint8_t* data, std::size_t size) {
            total += size;
            client_.feed(data, size);
            if ((reply = client_.nextReply())) return Fed::Whole;
            if (client_.malformed()) {
                // No check to hunt for: the stream cannot be followed.
                dropMalformed();
                return Fed::Lost;
            }
            return Fed::More;
        },
        [deadline] { return deadline; }, shown, ex);
    showReceived("", shown, total);
    ex.lateReplies = client_.takePassedOver(ex.lateBytes);
    lastAnswered_ = reply.has_value();
    if (!reply || ex.portLost || ex.stopped) return ex;
    ex.received = reply->size();
    const auto rtu = mbap::ToRtu(reply->data(), reply->size());
    if (!rtu || rtu->size() < 2 || (*rtu)[0] != expected.station || ((*rtu)[1] & 0x7F) != expected.function) {
        ex.fault = ReplyFault::Mismatch;
        return ex;
    }
    ReplyFramer framer(expected);
    if (framer.feed(rtu->data(), rtu->size()) && framer.trailing() == 0) {
        ex.frame = framer.frame();
        ex.fault = framer.isException() ? ReplyFault::Exception : ReplyFault::None;
        ex.exceptionCode = framer.exceptionCode();
    } else {
        ex.fault = ReplyFault::Length;
    }
    return ex;
}

}  // namespace ph::link
