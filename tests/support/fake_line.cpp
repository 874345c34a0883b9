#include "fake_line.h"

#include <algorithm>

#include "protocol/crc16.h"

namespace ph::test {

namespace {

ByteVector WithCrc(ByteVector v) {
    const std::uint16_t crc = Crc16Value(v.data(), v.size());
    v.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    v.push_back(static_cast<std::uint8_t>(crc >> 8));
    return v;
}

}  // namespace

ByteVector ValidReplyTo(const ExpectedReply& e, int phHundredths) {
    if (e.form != ReplyForm::Registers) return ByteVector(e.request.begin(), e.request.end());
    ByteVector r{e.station, e.function, static_cast<std::uint8_t>(e.length - 5)};
    const std::uint8_t words[] = {static_cast<std::uint8_t>(phHundredths >> 8),
                                  static_cast<std::uint8_t>(phHundredths & 0xFF), 0xFF, 0x9C, 0x00, 0x0A};
    for (std::size_t i = 0; i + 5 < e.length; ++i) r.push_back(i < sizeof words ? words[i] : 0);
    return WithCrc(r);
}

// Any fixed start will do; a real one keeps the record times readable.
FakeLine::FakeLine()
    : start_(SteadyClock::now()), wallStart_(WallClock::now()), now_(start_) {}

WallClock::time_point FakeLine::wallNow() const {
    return wallStart_ + std::chrono::duration_cast<WallClock::duration>(now_ - start_);
}

bool FakeLine::isAway(SteadyClock::time_point t) const {
    return std::any_of(away.begin(), away.end(), [t](const Away& a) { return t >= a.from && t < a.to; });
}

link::OpenResult FakeLine::open() {
    opens.push_back(now_);
    if (isAway(now_)) return {link::OpenError::Missing, "port fake is missing: No such file or directory"};
    open_ = true;
    lastActivity_ = {};
    return {};
}

void FakeLine::close() {
    open_ = false;
    lostAt_ = now_;
}

std::size_t FakeLine::drain() {
    if (lateBytes.empty()) return 0;
    const std::size_t n = lateBytes.front();
    lateBytes.pop_front();
    return n;
}

link::Exchange FakeLine::exchange(const RequestFrame&, const ExpectedReply& expected, milliseconds timeout) {
    link::Exchange ex;
    sends.push_back(now_);
    if (!open_ || isAway(now_)) {
        ex.portLost = true;
        return ex;
    }
    Reply r = usual;
    if (!replies.empty()) {
        r = replies.front();
        replies.pop_front();
    }
    now_ += r.kind == Kind::Timeout ? timeout : std::min(r.takes, milliseconds(timeout));
    lastActivity_ = now_;
    switch (r.kind) {
        case Kind::Answer:
            ex.fault = ReplyFault::None;
            ex.frame = ValidReplyTo(expected, r.phHundredths);
            break;
        case Kind::Timeout: ex.fault = ReplyFault::Timeout; break;
        case Kind::Crc: ex.fault = ReplyFault::Crc; break;
        case Kind::Mismatch: ex.fault = ReplyFault::Mismatch; break;
        case Kind::Exception:
            ex.fault = ReplyFault::Exception;
            ex.exceptionCode = 6;
            ex.frame = WithCrc({expected.station, static_cast<std::uint8_t>(expected.function | 0x80), 6});
            break;
    }
    ex.received = ex.fault == ReplyFault::Timeout ? 0 : std::max<std::size_t>(ex.frame.size(), 5);
    return ex;
}

link::WaitEnd FakeLine::waitUntil(SteadyClock::time_point t, bool watchForReturn) {
    if (stopAt && *stopAt <= std::max(t, now_)) {
        now_ = std::max(now_, *stopAt);
        return link::WaitEnd::Stop;
    }
    if (watchForReturn && watchable && !open_) {
        // The first return after the line was lost, as a watch set up then
        // would see it: at once when it already happened.
        for (const Away& a : away) {
            if (a.to > lostAt_ && a.to <= std::max(t, now_) && !isAway(std::max(now_, a.to))) {
                now_ = std::max(now_, a.to);
                lostAt_ = now_;  // reported
                return link::WaitEnd::Back;
            }
        }
    }
    now_ = std::max(now_, t);
    return link::WaitEnd::Time;
}

}  // namespace ph::test
