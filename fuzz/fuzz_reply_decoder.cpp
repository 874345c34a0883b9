// Feeds DecodeReply arbitrary blocks under every request record the
// window can be in, and checks what it writes into the boxes.
//
// Input layout, so that mutations of one part leave the others alone:
//   [0] cmdType % 6     [1] readTarget % 7
//   [2] flags: bit 0 an address change is on record, bit 1 it equals the
//       block's first six bytes (the echo, which blind mutation would
//       rarely hit), bits 2-3 the separator: '.', ',', a two-byte one,
//       or (3) one taken from the input
//   [3] length % 16 of the start text that follows
//   separator from the input: one length byte % 4, then its bytes
//   address change not the echo: six bytes
//   the rest is the block
// Missing header bytes read as 0, so every input is a valid case.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "protocol/number_text.h"
#include "protocol/reply_decoder.h"

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string Text(std::size_t n) {
        n = std::min(n, size_ - pos_);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    const std::uint8_t* Rest() const { return data_ + pos_; }
    std::size_t RestSize() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::optional<long> WholeNumber(const std::string& text) {
    long v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || p != end) return std::nullopt;
    return v;
}

bool IsIntegerBox(ph::Box b) { return b != ph::Box::Value0 && b != ph::Box::Value3; }

// Hundredths text: whole part, the separator, exactly two digits; the
// value it stands for must come from one 16-bit register.
void CheckHundredths(const std::string& text, const std::string& sep) {
    PH_FUZZ_CHECK(text.size() >= sep.size() + 3);
    const std::size_t cut = text.size() - 2 - sep.size();
    PH_FUZZ_CHECK(text.compare(cut, sep.size(), sep) == 0);
    const auto whole = WholeNumber(text.substr(0, cut));
    const auto cents = WholeNumber(text.substr(text.size() - 2));
    PH_FUZZ_CHECK(whole && cents && *whole >= 0 && *cents >= 0);
    PH_FUZZ_CHECK(text[0] != '-' && text[text.size() - 2] != '-');
    PH_FUZZ_CHECK(*whole * 100 + *cents <= 65535);
}

unsigned Register(const std::uint8_t* b, std::size_t at) { return b[at] * 256u + b[at + 1]; }

ph::Box RegisterReadBox(std::int16_t target) {
    switch (target) {
        case 1: return ph::Box::SetValueH;
        case 2: return ph::Box::SetValueL;
        case 3: return ph::Box::SetValue0;
        case 4: return ph::Box::SetValue1;
        default: return ph::Box::SetValue2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    ph::ReplyRecord record;
    record.cmdType = static_cast<std::int16_t>(in.Byte() % 6);
    record.readTarget = static_cast<std::int16_t>(in.Byte() % 7);
    const std::uint8_t flags = in.Byte();
    const std::string startText = in.Text(in.Byte() % 16);

    ph::NumberFormat fmt;
    switch ((flags >> 2) & 3) {
        case 0: fmt.decimalSeparator = "."; break;
        case 1: fmt.decimalSeparator = ","; break;
        case 2: fmt.decimalSeparator = "\xD9\xAB"; break;
        default: fmt.decimalSeparator = in.Text(in.Byte() % 4); break;
    }

    const bool hasChange = flags & 1;
    const bool echoChange = flags & 2;
    std::array<std::uint8_t, 6> change{};
    if (hasChange && !echoChange)
        for (auto& c : change) c = in.Byte();

    // An exact-size copy, so a read one past the end is a heap overflow.
    const std::size_t n = in.RestSize();
    const std::unique_ptr<std::uint8_t[]> owned(new std::uint8_t[n]);
    std::copy(in.Rest(), in.Rest() + n, owned.get());
    const std::uint8_t* block = owned.get();
    if (hasChange && echoChange)
        for (std::size_t i = 0; i < change.size(); ++i) change[i] = i < n ? block[i] : 0;
    if (hasChange) record.addressChange = change;

    const ph::DecodedReply reply = ph::DecodeReply(block, n, record, startText, fmt);

    // The state box shows every byte as " XX", nothing more or less.
    PH_FUZZ_CHECK(reply.hexText.size() == 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        PH_FUZZ_CHECK(reply.hexText[3 * i] == ' ');
        unsigned v = 0;
        const char* p = reply.hexText.data() + 3 * i + 1;
        const auto [end, ec] = std::from_chars(p, p + 2, v, 16);
        PH_FUZZ_CHECK(ec == std::errc{} && end == p + 2 && v == block[i]);
        PH_FUZZ_CHECK(!(p[0] >= 'a' && p[0] <= 'f') && !(p[1] >= 'a' && p[1] <= 'f'));
    }

    for (const ph::BoxUpdate& u : reply.updates) {
        PH_FUZZ_CHECK(!u.text.empty());
        for (char c : u.text)
            PH_FUZZ_CHECK((c >= '0' && c <= '9') || c == '-' ||
                          fmt.decimalSeparator.find(c) != std::string::npos);
    }

    const auto& updates = reply.updates;
    switch (record.cmdType) {
        case 1: {
            // Registers land in distinct value boxes, in order, and there
            // are never more than the byte count or the block allows.
            const std::size_t byteCount = n >= 3 ? block[2] : 0;
            const std::size_t whole = n >= 3 ? (n - 3) / 2 : 0;
            PH_FUZZ_CHECK(updates.size() <= std::min({byteCount / 2, whole, std::size_t{4}}));
            for (std::size_t i = 0; i < updates.size(); ++i) {
                const ph::Box b = updates[i].box;
                PH_FUZZ_CHECK(b >= ph::Box::Value0 && b <= ph::Box::Value3);
                if (i > 0) PH_FUZZ_CHECK(updates[i - 1].box < b);
                if (IsIntegerBox(b)) {
                    const auto v = WholeNumber(updates[i].text);
                    PH_FUZZ_CHECK(v && *v >= -32768 && *v <= 32767);
                } else {
                    CheckHundredths(updates[i].text, fmt.decimalSeparator);
                }
            }
            // A start box that holds no number counts as 0.
            if (!ph::ParseNumber(startText, fmt)) {
                const auto asZero = ph::DecodeReply(block, n, record, "0", fmt);
                PH_FUZZ_CHECK(asZero.updates == updates);
            }
            break;
        }
        case 2: {
            const bool fills = n >= 5 && record.readTarget >= 1 && record.readTarget <= 5;
            PH_FUZZ_CHECK(updates.size() == (fills ? 1u : 0u));
            if (fills) {
                PH_FUZZ_CHECK(updates[0].box == RegisterReadBox(record.readTarget));
                const auto v = WholeNumber(updates[0].text);
                PH_FUZZ_CHECK(v && *v >= -32768 && *v <= 32767);
                PH_FUZZ_CHECK(static_cast<unsigned>(*v & 0xFFFF) == Register(block, 3));
            }
            break;
        }
        case 5: {
            PH_FUZZ_CHECK(updates.size() == (n >= 4 ? 2u : 0u));
            if (n >= 4) {
                PH_FUZZ_CHECK(updates[0].box == ph::Box::SetID0 && updates[1].box == ph::Box::StationID);
                PH_FUZZ_CHECK(updates[0].text == updates[1].text);
                const auto v = WholeNumber(updates[0].text);
                PH_FUZZ_CHECK(v && *v >= 0 && *v <= 255);
                // Byte 3 unless this is the echo of the change on record.
                const bool echo = hasChange && n >= 6 && std::equal(change.begin(), change.end(), block);
                PH_FUZZ_CHECK(*v == (echo ? block[5] : block[3]));
            }
            break;
        }
        default:
            PH_FUZZ_CHECK(updates.empty());
            break;
    }
    return 0;
}
