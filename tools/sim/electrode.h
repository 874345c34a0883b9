#pragma once

#include <optional>
#include <string>

#include "sim/sensor_model.h"

// The probe in its buffer, as an assumption: how the real sensor turns its
// coefficients into a pH is not documented, so this is a model the
// calibration's health figures can be tested against, no more. The
// formulas are in docs/calibration.md.
namespace ph::sim {

struct ElectrodeSettings {
    double mvPerCount = 0.1;    // the voltage registers' scale
    double slopePercent = 100;  // share of the Nernst slope
    double offsetMv = 0;        // the electrode's voltage at pH 7
    double solution = 7;        // pH of the buffer the probe sits in
    double celsius = 25;        // its temperature
    double settleS = 0;         // time constant of the reading; 0: at once
};

// "key value" lines (solution 9.18, temperature 20, ...; keys as the
// options without their dashes), over the settings given. Empty, or what
// is wrong, naming the line.
std::string ReadElectrodeText(const std::string& text, ElectrodeSettings& s);

class Electrode {
public:
    explicit Electrode(const ElectrodeSettings& s) : s_(s) {}

    const ElectrodeSettings& settings() const { return s_; }
    // New settings; the reading then settles from where it is.
    void change(const ElectrodeSettings& s) { s_ = s; }

    // The raw voltage in counts the probe heads for.
    double target() const;
    // The reading after seconds more in the buffer.
    void advance(double seconds);
    double raw() const { return raw_ ? *raw_ : target(); }

    // Puts the reading into the sensor's measurement registers: the raw
    // voltage, the analysis voltage (raw plus the stored pH offset) and
    // the pH the coefficients make of it.
    void apply(SensorModel& m) const;

private:
    ElectrodeSettings s_;
    std::optional<double> raw_;
};

}  // namespace ph::sim
