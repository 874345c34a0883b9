#pragma once

#include "link/line/network_line.h"

// RTU frames, check included, over one TCP connection, byte for byte as
// on the wire: the reply is cut out of the stream by the same framer as
// on a serial line, and whatever damage or noise the bus behind the
// device server adds arrives as it would on a tty.
namespace ph::link {

class RtuOverTcpLine final : public NetworkLine {
public:
    using NetworkLine::NetworkLine;
    std::size_t drain() override;
    Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected,
                      std::chrono::milliseconds timeout) override;
};

}  // namespace ph::link
