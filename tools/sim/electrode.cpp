/*
 * Models a pH probe in a buffer solution and writes its reading into a simulated sensor. Settings
 * parsed from text fix a target voltage in counts, advance moves the reading towards it over time,
 * and apply turns the reading into the raw voltage, analysis voltage and pH registers. The offset
 * and coefficients come from the sensor's own registers, so a coefficient written over the bus
 * shows in the pH at the next apply.
 */
#include "sim/electrode.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ph::sim {

namespace {

// ln(10)·R·T/F per kelvin, in mV.
constexpr double kNernstPerKelvin = 0.198416;

// Rounds first and compares as a double, because casting a value too large for int is undefined.
int Clamp16(double v, int lo, int hi) {
    const double r = std::round(v);
    if (r < lo) return lo;
    if (r > hi) return hi;
    return static_cast<int>(r);
}

}  // namespace

std::string ReadElectrodeText(const std::string& text, ElectrodeSettings& s) {
    // Work goes into a copy that is stored only after the last line, so a bad line leaves the
    // caller's settings as they were.
    ElectrodeSettings out = s;
    std::size_t at = 0;
    int number = 0;
    // With <= a text that ends in a newline gets one more, empty line, which is skipped like other
    // blank ones.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        const auto sep = line.find_first_of(" \t=", b);
        const std::string key = line.substr(b, sep == std::string::npos ? std::string::npos : sep - b);
        std::string value = sep == std::string::npos ? "" : line.substr(sep + 1);
        // Skipping = here as well lets "temperature = 20" through: the key ends at the blank, and
        // "= 20" is left to trim.
        const auto vb = value.find_first_not_of(" \t=");
        const auto ve = value.find_last_not_of(" \t\r");
        value = vb == std::string::npos ? "" : value.substr(vb, ve - vb + 1);
        // strtod sets errno on a range error but does not reset it, so an older error would be
        // blamed on this line.
        errno = 0;
        char* stop = nullptr;
        const double v = std::strtod(value.c_str(), &stop);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (value.empty() || *stop != '\0' || errno != 0 || !std::isfinite(v))
            return where + "expected KEY NUMBER, got '" + line + "'";
        if (key == "solution" && v >= 0 && v <= 14) out.solution = v;
        else if (key == "temperature" && v >= -5 && v <= 100) out.celsius = v;
        else if (key == "slope-percent" && v > 0 && v <= 200) out.slopePercent = v;
        else if (key == "offset-mv" && std::fabs(v) <= 1000) out.offsetMv = v;
        else if (key == "mv-per-count" && v > 0 && v <= 100) out.mvPerCount = v;
        else if (key == "settle-s" && v >= 0 && v <= 3600) out.settleS = v;
        else return where + "unknown key or value out of range: '" + line + "'";
    }
    s = out;
    return {};
}

double Electrode::target() const {
    const double nernst = kNernstPerKelvin * (s_.celsius + 273.15);
    // With the default settings and solution 8 this is 0.198416 * 298.15 * 1 = 59.16 mV, or 591.6
    // counts at 0.1 mV each.
    const double mv = s_.offsetMv + s_.slopePercent / 100 * nernst * (s_.solution - 7);
    return mv / s_.mvPerCount;
}

void Electrode::advance(double seconds) {
    const double t = target();
    // The first call has no earlier reading to settle from, so it starts at the target.
    if (!raw_ || s_.settleS <= 0) {
        raw_ = t;
        return;
    }
    // After one settling time about 37% of the gap is left: from 0 towards 1000 the reading is at
    // 632. Two half steps give the same result as one full step.
    raw_ = t + (*raw_ - t) * std::exp(-seconds / s_.settleS);
}

void Electrode::apply(SensorModel& m) const {
    const int raw = Clamp16(raw_ ? *raw_ : target(), -32768, 32767);
    const int offset = static_cast<std::int16_t>(m.registerValue(kRegPhOffset));
    const int analysis = Clamp16(raw + offset, -32768, 32767);
    const int scaling = static_cast<std::int16_t>(m.registerValue(kRegScaling));
    const int v0 = static_cast<std::int16_t>(m.registerValue(kRegVoltageAtPh0));
    // The window's coefficients are slopes through pH 7 at voltage 0:
    // scaling = 10 V / (pH - 7) above, v0 = 10 (0 - V) / (7 - pH) below.
    const int k = analysis >= 0 ? scaling : v0;
    // An analysis voltage of 500 with scaling 2500 gives 7 + 5000 / 2500 = 9, stored as 900. A
    // coefficient of 0 would divide by zero, so it reads as pH 7.
    const double ph = k == 0 ? 7 : 7 + 10.0 * analysis / k;
    m.setRegister(kRegRawVoltage, static_cast<std::uint16_t>(raw & 0xFFFF));
    m.setRegister(kRegAnalysisVoltage, static_cast<std::uint16_t>(analysis & 0xFFFF));
    m.setRegister(kRegPh, static_cast<std::uint16_t>(Clamp16(ph * 100, 0, 65535)));
}

}  // namespace ph::sim
