#include "protocol/reply_check.h"

#include <cctype>

#include "protocol/crc16.h"
#include "protocol/number_text.h"
#include "protocol/register_map.h"
#include "protocol/reply_decoder.h"

namespace ph {

namespace {

bool CheckOk(const std::uint8_t* frame, std::size_t size) {
    if (size < 3) return false;
    const std::uint16_t crc = Crc16Value(frame, size - 2);
    return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

}  // namespace

ExpectedReply ExpectedReplyOf(Request r, const FrameFields& f) {
    ExpectedReply e;
    const CatalogueEntry& entry = EntryOf(r);
    e.request = BuildFrame(r, f);
    e.form = entry.reply.form;
    e.station = e.request[0];
    e.function = e.request[1];
    switch (entry.reply.form) {
        case ReplyForm::Registers:
            e.length = static_cast<std::size_t>(reg::kDataQueryReplyBase + 2 * RegisterCountOf(r, f));
            break;
        case ReplyForm::Echo: e.length = reg::kFrameSize; break;
        case ReplyForm::AddressQuery: e.length = reg::kAddressQueryReply; break;
    }
    return e;
}

std::string ExceptionName(std::uint8_t code) {
    switch (code) {
        case 0x01: return "illegal function";
        case 0x02: return "illegal data address";
        case 0x03: return "illegal data value";
        case 0x04: return "server device failure";
        case 0x05: return "acknowledge";
        case 0x06: return "server device busy";
        case 0x08: return "memory parity error";
        case 0x0A: return "gateway path unavailable";
        case 0x0B: return "gateway target device failed to respond";
        default: return "exception code " + std::to_string(code);
    }
}

std::string ExceptionToken(std::uint8_t code) {
    std::string s = ExceptionName(code);
    for (char& c : s) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string FaultToken(ReplyFault fault, std::uint8_t exceptionCode) {
    switch (fault) {
        case ReplyFault::None: return {};
        case ReplyFault::Timeout: return "timeout";
        case ReplyFault::Crc: return "crc";
        case ReplyFault::Length: return "length";
        case ReplyFault::Exception: return "exception:" + ExceptionToken(exceptionCode);
    }
    return {};
}

// A frame can start at i only with the expected station and either the
// function sent or its exception form. The address query's station is the
// fixed one the reply comes from.
bool ReplyFramer::tryAt(std::size_t i) {
    const std::size_t avail = buffer_.size() - i;
    const std::uint8_t* p = buffer_.data() + i;
    if (p[0] != expected_.station) return false;
    if (avail < 2) return false;
    const bool exception = p[1] == (expected_.function | 0x80);
    if (!exception && p[1] != expected_.function) return false;
    std::size_t len = exception ? kExceptionReplySize : expected_.length;
    if (!exception && expected_.form == ReplyForm::Registers && avail >= 3 &&
        p[2] != expected_.length - reg::kDataQueryReplyBase) {
        return false;  // a byte count that is not ours: not our reply
    }
    if (avail < len) return false;
    if (!CheckOk(p, len)) {
        badCheck_ = true;
        return false;
    }
    if (!exception && expected_.form == ReplyForm::Echo) {
        for (std::size_t k = 0; k < len; ++k) {
            if (p[k] != expected_.request[k]) return false;
        }
    }
    found_ = ByteVector(p, p + len);
    exception_ = exception;
    trailing_ = avail - len;
    return true;
}

bool ReplyFramer::feed(const std::uint8_t* data, std::size_t size) {
    if (found_) {
        trailing_ += size;
        return true;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    // Offsets whose candidate is still incomplete are tried again on the
    // next bytes; only those proven wrong move the scan on.
    for (std::size_t i = scanned_; i < buffer_.size(); ++i) {
        if (tryAt(i)) return true;
    }
    // An offset stays open while a frame starting there could still
    // complete; everything before the first open one is settled garbage.
    while (scanned_ < buffer_.size()) {
        const std::size_t avail = buffer_.size() - scanned_;
        const std::uint8_t* p = buffer_.data() + scanned_;
        const bool header = p[0] == expected_.station &&
                            (avail < 2 || p[1] == expected_.function || p[1] == (expected_.function | 0x80));
        const std::size_t need = avail >= 2 && p[1] == (expected_.function | 0x80) ? kExceptionReplySize
                                                                                  : expected_.length;
        if (header && avail < need) break;
        ++scanned_;
    }
    return false;
}

ReplyFault ReplyFramer::faultWithoutFrame() const {
    if (buffer_.empty()) return ReplyFault::Timeout;
    if (badCheck_) return ReplyFault::Crc;
    return ReplyFault::Length;
}

std::optional<Measurement> DecodeMeasurement(const ByteVector& reply) {
    if (reply.size() < 11 || reply[2] < 6) return std::nullopt;
    const NumberFormat dot{"."};
    auto word = [&](int slot) { return reply[3 + 2 * slot] * 256u + reply[4 + 2 * slot]; };
    Measurement m;
    m.ph = SlotText(0, word(0), dot);
    m.rawVoltage = SignedRegister(word(1));
    m.analysisVoltage = SignedRegister(word(2));
    return m;
}

std::optional<RegisterValue> DecodeFirstRegister(const ByteVector& reply) {
    if (reply.size() < 7) return std::nullopt;
    RegisterValue v;
    v.word = static_cast<std::uint16_t>(reply[3] * 256u + reply[4]);
    v.value = SignedRegister(v.word);
    return v;
}

}  // namespace ph
