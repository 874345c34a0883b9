/*
 * Runs requests over a MODBUS TCP connection. exchange wraps the RTU request in an ADU with a
 * fresh transaction id, sends it, and reads until the ADU with that id arrives; it then turns the
 * reply back into RTU and checks it with ReplyFramer as an RTU reply. drain and exchange feed the
 * same stream_, so bytes read by one complete an ADU begun in the other. Once that stream is
 * malformed, both close the connection.
 */
#include "link/modbus_tcp_line.h"

#include <algorithm>
#include <cstdio>

#include "link/serial_line.h"

namespace ph::link {

// Returns the count of raw bytes dropped, also when the connection was closed on the way.
std::size_t ModbusTcpLine::drain() {
    // Whole late ADUs are dropped; a part of one stays in the stream so
    // that the next header is found where it starts.
    const std::size_t n = drainInto([this](const std::uint8_t* data, std::size_t size) {
        stream_.feed(data, size);
        while (stream_.next()) {
        }
    });
    if (stream_.malformed()) {
        // The next exchange finds the line closed: a lost port, reconnected.
        std::fprintf(stderr, "ph-sensor-cli: port %s: the device server sent a header no MODBUS TCP peer sends; reconnecting\n",
                     name_.c_str());
        close();
    }
    return n;
}

Exchange ModbusTcpLine::exchange(const RequestFrame& frame, const ExpectedReply& expected,
                                 std::chrono::milliseconds timeout) {
    Exchange ex;
    if (fd_ < 0) {
        ex.portLost = true;
        return ex;
    }
    const std::uint16_t id = nextTransaction();
    const auto adu = mbap::FromRtu(frame.data(), frame.size(), id);
    // A frame that cannot be wrapped ends as a Length fault with nothing sent; transaction_ keeps
    // its old value.
    if (!adu) {
        ex.fault = ReplyFault::Length;
        return ex;
    }
    transaction_ = id;
    showSent(adu->data(), adu->size());
    if (!sendAll(adu->data(), adu->size(), SteadyClock::now() + timeout)) {
        ex.portLost = true;
        return ex;
    }
    // sendAll has just set lastActivity_, so the reply time counts from the end of sending: with a
    // timeout of 200 ms and a send of 50 ms, the exchange can last about 250 ms. The value is
    // fixed here because readSome moves lastActivity_ on with each chunk.
    const auto deadline = lastActivity_ + timeout;
    std::optional<mbap::Bytes> reply;
    ByteVector shown;
    std::size_t total = 0;
    while (!reply) {
        const Ready ready = waitReadable(deadline);
        if (ready == Ready::Stop) {
            ex.stopped = true;
            break;
        }
        if (ready == Ready::Failed) {
            ex.portLost = true;
            break;
        }
        if (ready == Ready::Data) {
            std::uint8_t buf[kNetReadChunk];
            std::size_t got = 0;
            const Read r = readSome(buf, sizeof buf, got);
            if (r == Read::Failed) {
                ex.portLost = true;
                break;
            }
            if (r == Read::Data) {
                total += got;
                // Keeps at most kShownBytes for the trace while total counts everything. The inner
                // min stops the unsigned subtraction from wrapping below zero.
                if (verbose_) shown.insert(shown.end(), buf, buf + std::min(got, kShownBytes - std::min(kShownBytes, shown.size())));
                stream_.feed(buf, got);
                // One read can hold several ADUs, or just a part of one. Late ones are skipped
                // until the id matches; whatever follows the match stays in stream_.
                while (auto next = stream_.next()) {
                    const auto h = mbap::ReadHeader(next->data(), next->size());
                    if (h && h->transaction == id) {
                        reply = std::move(next);
                        break;
                    }
                    // Another id: the answer to an earlier request, late.
                }
                if (stream_.malformed()) {
                    // No check to hunt for: the stream cannot be followed.
                    std::fprintf(stderr, "ph-sensor-cli: port %s: the device server sent a header no MODBUS TCP peer sends; reconnecting\n",
                                 name_.c_str());
                    close();
                    ex.portLost = true;
                    break;
                }
            }
        }
        // Checked after data too, so a peer that keeps sending other ids cannot hold the loop past
        // the deadline.
        if (SteadyClock::now() >= deadline) break;
    }
    showReceived("", shown, total);
    // A lost port or a stop outweighs a reply already found. On a plain timeout ex goes back with
    // neither flag set and received not filled in.
    if (!reply || ex.portLost || ex.stopped) return ex;
    ex.received = reply->size();
    const auto rtu = mbap::ToRtu(reply->data(), reply->size());
    // An exception reply has the top bit of the function code set, so the mask lets it through:
    // 0x83 & 0x7F is 0x03. The size test comes first because both bytes are read.
    if (!rtu || rtu->size() < 2 || (*rtu)[0] != expected.station || ((*rtu)[1] & 0x7F) != expected.function) {
        ex.fault = ReplyFault::Mismatch;
        return ex;
    }
    ReplyFramer framer(expected);
    // The reply must fill the expected frame exactly; too few bytes or any left over give a Length
    // fault.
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
