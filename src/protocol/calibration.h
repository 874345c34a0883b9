#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/number_text.h"

namespace ph {

// The two calibration parameters computed from the two buffer points, as
// the whole-number texts that go into txtsetValue(0) and txtsetValue(1).
struct Coefficients {
    std::string scaling;       // 10 x alkaline ratio, floored
    std::string voltageAtPh0;  // 10 x acidic ratio, floored
};

// Nothing when a box is not a number, a buffer pH reads as exactly 7 or
// a result is not finite; the boxes then stay as they are.
std::optional<Coefficients> ComputeCoefficients(std::string_view acidicPhText,   // TXTVL
                                                std::string_view alkalineVoltageText,  // txtsetValueH
                                                std::string_view acidicVoltageText,    // txtsetValueL
                                                std::string_view alkalinePhText,       // txtVH
                                                const NumberFormat& fmt);

// The register value a parameter write sends for the operator's text.
enum class ParameterError { NotNumber, OutOfRange };
struct ParameterValue {
    std::optional<std::uint16_t> value;
    ParameterError error = ParameterError::NotNumber;
};
ParameterValue ParameterWriteValue(std::string_view text, const NumberFormat& fmt);

}  // namespace ph
