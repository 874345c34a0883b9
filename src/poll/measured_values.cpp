/*
 * Holds the table of measured values and turns register integers into text. The data query's
 * register count and the decoding of its reply both come from one cached copy of the registers, so
 * the two agree on what was asked. Putting another table in force moves a pointer and raises a
 * generation number; the next use sees the mismatch and rebuilds the copy.
 */
#include "poll/measured_values.h"

#include <charconv>

namespace ph::cli {

namespace {

const ValueTable& Sensor() {
    static const ValueTable table = {
        {kPhRegister, "ph", "", "ph", "pH", "ph", "ph_sensor_ph", "The last good pH reading.", "pH"},
        {kRawVoltageRegister, "raw_voltage", "mV", "raw_voltage", "raw voltage", "", "ph_sensor_raw_voltage",
         "The last good raw voltage (mV).", "Raw voltage (mV)"},
        {kAnalysisVoltageRegister, "analysis_voltage", "mV", "analysis_voltage", "analysis voltage", "",
         "ph_sensor_analysis_voltage", "The last good analysis voltage (mV).", "Analysis voltage (mV)"},
    };
    return table;
}

// Null means the sensor's own table.
const ValueTable* gInForce = nullptr;
// Starts ahead of the cache's 0, so the first use finds a mismatch and fills the cache.
unsigned gGeneration = 1;  // counts the tables put in force

// The registers of the table in force, kept so that a poll decodes
// without building them again for every reply.
struct Frames {
    unsigned generation = 0;
    std::vector<ValueRegister> registers;
    int count = 0;
};

const Frames& FramesInForce() {
    static Frames frames;
    if (frames.generation != gGeneration) {
        frames.generation = gGeneration;
        frames.registers = RegistersOf(MeasuredValues());
        frames.count = DataQueryRegisters(frames.registers);
    }
    return frames;
}

}  // namespace

const ValueTable& SensorValues() { return Sensor(); }

const ValueTable& MeasuredValues() { return gInForce ? *gInForce : Sensor(); }

// The pointer goes to the member, as the argument has been moved from. The table before is
// remembered so that overrides can nest; they must then end in reverse order.
ValueTableInForce::ValueTableInForce(ValueTable table) : table_(std::move(table)), before_(gInForce) {
    gInForce = &table_;
    ++gGeneration;
}

ValueTableInForce::~ValueTableInForce() {
    gInForce = before_;
    // Raised again, not put back: a number used twice could match registers cached from an earlier
    // table.
    ++gGeneration;
}

std::vector<ValueRegister> RegistersOf(const ValueTable& table) {
    std::vector<ValueRegister> out;
    out.reserve(table.size());
    for (const MeasuredValue& v : table) out.push_back(v.reg);
    return out;
}

void AppendValue(std::string& out, const ValueRegister& reg, std::int32_t value) {
    char buf[24];
    char* p = buf;
    char* const end = buf + sizeof buf;
    if (reg.decimals <= 0) {
        p = std::to_chars(p, end, value).ptr;
    } else {
        // Negated as unsigned, because the lowest int32 value has no positive counterpart.
        std::uint32_t a = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        if (value < 0) *p++ = '-';
        // The scale fits 32 bits up to 9 decimals.
        std::uint32_t scale = 1;
        for (int i = 0; i < reg.decimals; ++i) scale *= 10;
        p = std::to_chars(p, end, a / scale).ptr;
        *p++ = '.';
        std::uint32_t frac = a % scale;
        // Filled from the right so that leading zeros stay: -705 with 2 decimals gives 7 and then
        // 05, written "-7.05".
        for (int i = reg.decimals - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p += reg.decimals;
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string ValueText(const ValueRegister& reg, std::int32_t value) {
    std::string out;
    AppendValue(out, reg, value);
    return out;
}

std::string PhText(const Measurement& m) { return ValueText(kPhRegister, m.value[0]); }
int RawVoltage(const Measurement& m) { return m.value[1]; }
int AnalysisVoltage(const Measurement& m) { return m.value[2]; }

std::optional<Measurement> DecodeMeasurement(const std::vector<std::uint8_t>& reply) {
    return DecodeValues(reply, FramesInForce().registers);
}

FrameFields DataQueryFields(int address) {
    return ph::DataQueryFields(address, FramesInForce().count);
}

int DataQueryRegistersInForce() { return FramesInForce().count; }

}  // namespace ph::cli
