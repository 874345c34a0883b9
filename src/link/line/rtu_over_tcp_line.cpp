/*
 * Carries RTU frames over TCP unchanged: sends the request, feeds what arrives to a ReplyFramer
 * until it has a reply or the wait ends, and puts its verdict into the Exchange.
 */
#include "link/line/rtu_over_tcp_line.h"

namespace ph::link {

std::size_t RtuOverTcpLine::drain() {
    // Nothing to do with the bytes: each exchange makes its own framer, so no stream state
    // outlives it.
    return drainInto([](const std::uint8_t*, std::size_t) {});
}

Exchange RtuOverTcpLine::exchange(const RequestFrame& frame, const ExpectedReply& expected,
                                  std::chrono::milliseconds timeout) {
    Exchange ex;
    if (!sendRequest(frame.data(), frame.size(), timeout, ex)) return ex;
    const auto deadline = lastActivity_ + timeout;
    ReplyFramer framer(expected);
    ByteVector shown;
    awaitReply([&framer](const std::uint8_t* data, std::size_t size) { return framer.feed(data, size) ? Fed::Whole : Fed::More; },
               [&] { return ReplyWakeAt(framer, deadline, lastActivity_); }, shown, ex);
    ex.received = framer.received();
    showReceived("", shown, ex.received);
    TakeFramed(framer, ex);
    return ex;
}

}  // namespace ph::link
