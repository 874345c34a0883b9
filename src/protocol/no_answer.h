#pragma once

#include <cstdint>

// A gateway in front of the bus answers for a sensor that did not:
// "gateway path unavailable" (0x0A) and "gateway target device failed to
// respond" (0x0B) are what a device server sends when the sensor behind it
// stayed silent. They keep their error words, but they are no answer of
// the sensor: retried like a timeout, counted towards not-answering, and
// no sign that an address is taken. Every other exception is the sensor's
// own answer.
namespace ph {

constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetSilent = 0x0B;

constexpr bool IsGatewayNoAnswer(std::uint8_t exceptionCode) {
    return exceptionCode == kGatewayPathUnavailable || exceptionCode == kGatewayTargetSilent;
}

}  // namespace ph
