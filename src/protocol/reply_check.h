#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/request_frames.h"

// The checking master's side of the protocol: which reply a request may
// have, and how one is cut out of a byte stream that can carry noise. The
// window takes whatever arrives; scripts need to know what they got.
namespace ph {

using ByteVector = std::vector<std::uint8_t>;

// What a request accepts as its answer.
struct ExpectedReply {
    ReplyForm form = ReplyForm::Registers;
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    std::size_t length = 0;   // bytes of the whole reply, check included
    RequestFrame request{};   // the echo forms compare against it
};
ExpectedReply ExpectedReplyOf(Request r, const FrameFields& f);

// A MODBUS exception reply is 5 bytes: station, function | 0x80, code, check.
constexpr std::size_t kExceptionReplySize = 5;

// The standard's name of an exception code ("illegal data address"), or
// "exception code N" for one the standard does not name.
std::string ExceptionName(std::uint8_t code);
// The same in the form records carry: lower case with hyphens.
std::string ExceptionToken(std::uint8_t code);

// Mismatch: a well-formed reply, but from another station or for another
// function. Like Length, it is no answer to the request.
enum class ReplyFault { None, Timeout, Crc, Length, Mismatch, Exception };

// Cuts the expected reply out of the bytes that came in since the request
// went out. Bytes before it that cannot start it are garbage and dropped;
// a candidate with a bad check is passed over, so a valid frame behind it
// is still found.
class ReplyFramer {
public:
    explicit ReplyFramer(const ExpectedReply& expected) : expected_(expected) {}

    // Adds bytes; true once a valid reply or exception reply is found.
    bool feed(const std::uint8_t* data, std::size_t size);
    bool complete() const { return found_.has_value(); }
    // The valid frame found (reply or exception).
    const ByteVector& frame() const { return *found_; }
    bool isException() const { return exception_; }
    std::uint8_t exceptionCode() const { return exception_ ? (*found_)[2] : 0; }
    // Bytes that came after the frame in the same burst.
    std::size_t trailing() const { return trailing_; }
    // A whole candidate failed its check: the line may have gone quiet on
    // a damaged reply, and nothing better can come.
    bool sawBadCheck() const { return badCheck_; }
    // A well-formed frame of another station or function came: ours is
    // not coming in this burst either.
    bool sawMismatch() const { return mismatch_; }
    // What to report when no valid frame came in time.
    ReplyFault faultWithoutFrame() const;
    // Every byte fed, kept or not.
    std::size_t received() const { return received_; }
    // Bytes held for the scan: settled garbage is let go, so a flood of
    // noise costs no memory.
    std::size_t held() const { return buffer_.size(); }

private:
    bool tryAt(std::size_t i);
    void scanForeign();

    ExpectedReply expected_;
    ByteVector buffer_;
    std::size_t scanned_ = 0;  // offsets before this cannot start a frame
    std::size_t foreignScanned_ = 0;  // offsets before this start no foreign frame
    std::size_t received_ = 0;
    std::optional<ByteVector> found_;
    bool exception_ = false;
    bool badCheck_ = false;
    bool mismatch_ = false;
    std::size_t trailing_ = 0;
};

// The first register of a read reply, signed as the window's read boxes
// show it, with the 16-bit word as it came.
struct RegisterValue {
    int value = 0;
    std::uint16_t word = 0;
};
std::optional<RegisterValue> DecodeFirstRegister(const ByteVector& reply);

}  // namespace ph
