#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/data_query.h"

// The one table of the values a data query measures. The frame facts of
// a row (register, sign, decimals) are the protocol's; the names the
// outputs give it are kept beside them here, one row per value, so a new
// value is one row: the records, the broker's discovery, the metrics and
// the page all read this table and nothing else.
namespace ph::cli {

struct MeasuredValue {
    ValueRegister reg;
    const char* field;        // in the records (text, csv, json) and the page's data
    const char* unit;         // "mV"; empty for pH, which has none
    const char* topicLeaf;    // Home Assistant's entity: "<haPrefix>/sensor/<node>/<N>_<leaf>/config"
    const char* haName;       // the entity's name on a dashboard
    const char* deviceClass;  // Home Assistant's device class, or empty
    const char* metric;       // the /metrics gauge
    const char* help;         // its HELP text
    const char* label;        // the page's label (English; the page translates by field)
};
using ValueTable = std::vector<MeasuredValue>;

// The table in force: the sensor's pH, raw voltage and analysis voltage.
const ValueTable& MeasuredValues();
// The sensor's own table, whatever is in force.
const ValueTable& SensorValues();

// Puts another table in force for as long as it lives: for tests, which
// show that a row more reaches every output with no other change.
class ValueTableInForce {
public:
    explicit ValueTableInForce(ValueTable table);
    ~ValueTableInForce();
    ValueTableInForce(const ValueTableInForce&) = delete;
    ValueTableInForce& operator=(const ValueTableInForce&) = delete;

private:
    ValueTable table_;
    const ValueTable* before_;
};

std::vector<ValueRegister> RegistersOf(const ValueTable& table);

// The sensor's own values by name, for the commands that act on them (the
// calibration): the first rows of every table, in the sensor's order.
std::string PhText(const Measurement& m);  // "7.00", as the records write it
int RawVoltage(const Measurement& m);
int AnalysisVoltage(const Measurement& m);

// A value as the records write it: its scaled integer with the row's
// decimals, '.' the separator ("7.00", "-100").
void AppendValue(std::string& out, const ValueRegister& reg, std::int32_t value);
std::string ValueText(const ValueRegister& reg, std::int32_t value);

// The values of a data-query reply under the table in force.
std::optional<Measurement> DecodeMeasurement(const std::vector<std::uint8_t>& reply);
// The data query that reads every value of the table in force, and the
// registers it reads.
FrameFields DataQueryFields(int address);
int DataQueryRegistersInForce();
using ph::ParameterReadFields;

}  // namespace ph::cli
