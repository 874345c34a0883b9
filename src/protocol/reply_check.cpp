#include "protocol/reply_check.h"

#include <algorithm>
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

// The offset is undecided until its candidate frame is whole.
constexpr std::size_t kNeedMore = static_cast<std::size_t>(-1);
// Settled bytes are let go once this many have piled up at the front.
constexpr std::size_t kTrimAt = 4096;

bool KnownFunction(std::uint8_t f) {
    return (f >= 1 && f <= 6) || f == 15 || f == 16 || f == reg::kFnAddressQuery;
}

// The length of a frame of any station and any known function that could
// start at p: 0 when none can, kNeedMore when the bytes so far cannot say.
std::size_t FrameLengthAt(const std::uint8_t* p, std::size_t avail) {
    if (p[0] == 0 || p[0] > reg::kAddressQueryStation) return 0;  // no station replies from there
    if (avail < 2) return kNeedMore;
    if (p[1] & 0x80) return KnownFunction(p[1] & 0x7F) ? kExceptionReplySize : 0;
    switch (p[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
            if (avail < 3) return kNeedMore;
            return p[2] == 0 ? 0 : p[2] + std::size_t{5};
        case 5:
        case 6:
        case 15:
        case 16: return reg::kFrameSize;
        case reg::kFnAddressQuery: return reg::kAddressQueryReply;
        default: return 0;
    }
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

// Looks for a whole, valid frame that is not ours. Each offset is decided
// once its candidate is whole; after the first one nothing more is sought.
void ReplyFramer::scanForeign() {
    while (!mismatch_ && foreignScanned_ < buffer_.size()) {
        const std::size_t avail = buffer_.size() - foreignScanned_;
        const std::uint8_t* p = buffer_.data() + foreignScanned_;
        const std::size_t len = FrameLengthAt(p, avail);
        if (len == kNeedMore || (len != 0 && avail < len)) return;
        const bool ours = p[0] == expected_.station &&
                          (p[1] == expected_.function || p[1] == (expected_.function | 0x80));
        if (len != 0 && !ours && CheckOk(p, len)) mismatch_ = true;
        ++foreignScanned_;
    }
    if (mismatch_) foreignScanned_ = buffer_.size();
}

bool ReplyFramer::feed(const std::uint8_t* data, std::size_t size) {
    received_ += size;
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
    scanForeign();
    const std::size_t settled = std::min(scanned_, foreignScanned_);
    if (settled >= kTrimAt) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(settled));
        scanned_ -= settled;
        foreignScanned_ -= settled;
    }
    return false;
}

ReplyFault ReplyFramer::faultWithoutFrame() const {
    if (received_ == 0) return ReplyFault::Timeout;
    if (badCheck_) return ReplyFault::Crc;
    if (mismatch_) return ReplyFault::Mismatch;
    return ReplyFault::Length;
}

std::optional<RegisterValue> DecodeFirstRegister(const ByteVector& reply) {
    if (reply.size() < 7) return std::nullopt;
    RegisterValue v;
    v.word = static_cast<std::uint16_t>(reply[3] * 256u + reply[4]);
    v.value = SignedRegister(v.word);
    return v;
}

}  // namespace ph
