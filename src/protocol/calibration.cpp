#include "protocol/calibration.h"

#include <cmath>

#include "protocol/register_map.h"

namespace ph {

std::optional<Coefficients> ComputeCoefficients(std::string_view acidicPhText,
                                                std::string_view alkalineVoltageText,
                                                std::string_view acidicVoltageText,
                                                std::string_view alkalinePhText, const NumberFormat& fmt) {
    const std::optional<float> acidicPh = ParseSingle(acidicPhText, fmt);
    const std::optional<double> h = ParseNumber(alkalineVoltageText, fmt);
    const std::optional<double> l = ParseNumber(acidicVoltageText, fmt);
    const std::optional<double> alkalinePh = ParseNumber(alkalinePhText, fmt);
    if (!acidicPh || !h || !l || !alkalinePh) return std::nullopt;

    const double alkalineSpan = *alkalinePh - 7;
    // The acidic span is formed in single precision, as the box is read:
    // 7 - 4.01f is 2.9899998, which is what makes -2990 give 10000.
    const float acidicSpan = 7.0f - *acidicPh;
    if (alkalineSpan == 0 || acidicSpan == 0) return std::nullopt;

    const double alkalineRatio = (std::floor(*h) - 0) / alkalineSpan;
    const double acidicRatio = (0 - std::floor(*l)) / static_cast<double>(acidicSpan);
    const double scaling = std::floor(10 * alkalineRatio);
    const double v0 = std::floor(10 * acidicRatio);
    if (!std::isfinite(scaling) || !std::isfinite(v0)) return std::nullopt;
    return Coefficients{FormatWhole(scaling), FormatWhole(v0)};
}

ParameterValue ParameterWriteValue(std::string_view text, const NumberFormat& fmt) {
    ParameterValue out;
    std::optional<float> v = ParseSingle(text, fmt);
    if (!v) {
        out.error = ParameterError::NotNumber;
        return out;
    }
    if (*v > reg::kParameterMax || *v < reg::kParameterMin) {
        out.error = ParameterError::OutOfRange;
        return out;
    }
    float value = *v;
    if (value < 0) value = 65536.0f + value;  // held in single precision
    const double n = RoundHalfEven(value);
    // From about -0.502 up to 0 the sum rounds to 65536, one past the two
    // bytes: such a value is as good as 0.
    out.value = n >= 65536 ? std::uint16_t{0} : static_cast<std::uint16_t>(n);
    return out;
}

}  // namespace ph
