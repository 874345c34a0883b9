/*
 * Turns the state of the poll into text for the HTTP side: one JSON object for the status, one
 * page in the Prometheus text format, and single records as JSON. StatusJson and MetricsText both
 * read a ProcessView, which HttpService::snapshot() fills and returns by value, so formatting
 * holds none of the service's locks. Both append to strings by hand, and the small helpers above
 * them settle how times, numbers and labels are spelled. An optional part of the view that is
 * unset comes out as null, as a missing key or as a missing sample, depending on the place.
 */
#include "outputs/http/http_views.h"

#include <cstdio>

#include "poll/measured_values.h"

namespace ph::http {

namespace {

using cli::JsonQuoted;

// Splits whole milliseconds with integer arithmetic, so no digit is lost to floating point. The
// fraction is padded to three digits: 1700000000045 ms gives "1700000000.045", where an unpadded
// 45 would read as .45.
std::string Seconds(WallClock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// A threshold as given, without trailing zeros (6.5, 0.05).
std::string Number(double v) {
    char text[32];
    // Ten significant digits hide the binary tail of a double, so 0.05 prints as 0.05.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& s) {
    // One pass over the input, so a backslash added for a quote or a line feed is not escaped a
    // second time.
    std::string out;
    for (const char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Starts a metric family. The samples must follow directly, before the next call, because the text
// format keeps all lines of one metric together. The help text goes in unescaped, so it must hold
// no line feed or backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The label comes without braces so that a caller can add a second one after it, such as result or
// half.
std::string Address(const AddressView& a) { return "address=\"" + std::to_string(a.address) + "\""; }

WallClock::time_point AtMs(std::int64_t ms) {
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::milliseconds(ms)));
}

// Keeps trailing zeros, unlike Number: 12.5 with two decimals gives "12.50".
std::string Fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The last calibration of one address: its time and age, the due date
// with the days left (below 0 once overdue), the state and the verdict.
std::string CalibrationObject(const instrument::CalibrationStanding& s) {
    const auto text = [](const std::string& t) { return t.empty() ? std::string("null") : JsonQuoted(t); };
    std::string out = "{\"time\": " + (s.known() ? JsonQuoted(cli::IsoTime(AtMs(*s.unixMs))) : std::string("null"));
    out += ", \"age_days\": " + (s.known() ? Fixed(s.ageDays, 2) : std::string("null"));
    out += ", \"due_at\": " + (s.dueUnixMs ? JsonQuoted(cli::IsoTime(AtMs(*s.dueUnixMs))) : std::string("null"));
    double left = 0;
    // The days from the calibration to its due date, less its age. Due 180 days after the
    // calibration and 200.5 days old gives -20.50. Using ageDays instead of reading the clock
    // keeps this figure consistent with age_days in the same object.
    if (s.dueUnixMs && s.unixMs) left = static_cast<double>(*s.dueUnixMs - *s.unixMs) / 86400000.0 - s.ageDays;
    out += ", \"due_in_days\": " + (s.dueUnixMs ? Fixed(left, 2) : std::string("null"));
    out += ", \"state\": " + JsonQuoted(s.state) + ", \"verdict\": " + text(s.verdict);
    out += ", \"slope_ratio\": {";
    // Each half is optional by itself. The comma is written only when the alkaline one came first,
    // and with neither the result is an empty object.
    std::string halves;
    if (s.alkalineRatio) halves += "\"alkaline\": " + Fixed(*s.alkalineRatio, 4);
    if (s.acidicRatio) halves += std::string(halves.empty() ? "" : ", ") + "\"acidic\": " + Fixed(*s.acidicRatio, 4);
    return out + halves + "}}";
}

}  // namespace

std::string RecordObject(const Record& r) {
    std::string json = cli::RecordJson(r);
    // The line feed that ends a record is dropped so the object can sit inside a larger one, as
    // "last" does in StatusJson.
    if (!json.empty() && json.back() == '\n') json.pop_back();
    return json;
}

std::string StatusJson(const ProcessView& p) {
    std::uint64_t records = 0;
    std::uint64_t errors = 0;
    std::string addresses;
    for (const AddressView& a : p.addresses) {
        std::string counts;
        // Only results other than "ok" count as errors: 10 ok and 2 of another word add 2 to the
        // total and list that word alone.
        for (const auto& [word, n] : a.results) {
            if (word == "ok") continue;
            errors += n;
            counts += (counts.empty() ? "" : ", ") + JsonQuoted(word) + ": " + std::to_string(n);
        }
        records += a.records;
        // With an alarm band set, an address that has no alarm state yet still gets the key, with
        // the word for Unknown. Without a band the key is left out.
        addresses += std::string(addresses.empty() ? "" : ", ") + "{\"address\": " + std::to_string(a.address) +
                     ", \"state\": " + JsonQuoted(a.state) + ", \"last\": " + (a.last ? RecordObject(*a.last) : "null") +
                     ", \"records\": " + std::to_string(a.records) + ", \"errors\": {" + counts + "}" +
                     (p.alarm ? ", \"alarm\": " + JsonQuoted(instrument::AlarmWord(
                                                       a.alarm.value_or(instrument::AlarmState::Unknown)))
                              : std::string()) +
                     (a.calibration ? ", \"calibration\": " + CalibrationObject(*a.calibration) : std::string()) +
                     "}";
    }
    // Carries its own leading comma, so it can stay empty and vanish from the object. The broker
    // below is always present, as null when there is none.
    std::string alarm;
    if (p.alarm) {
        alarm = ", \"alarm\": {\"low\": " + (p.alarm->low ? Number(*p.alarm->low) : "null") + ", \"high\": " +
                (p.alarm->high ? Number(*p.alarm->high) : "null") + ", \"hysteresis\": " +
                Number(p.alarm->hysteresis) + ", \"delay_s\": " + Number(p.alarm->delayS) + "}";
    }
    std::string broker = "null";
    if (p.broker) {
        broker = std::string("{\"connected\": ") + (p.broker->connected ? "true" : "false") +
                 ", \"queued\": " + std::to_string(p.broker->queued) + "}";
    }
    // The measured values, so that the page labels and charts whatever
    // the records carry.
    std::string values;
    for (const cli::MeasuredValue& v : cli::MeasuredValues()) {
        values += std::string(values.empty() ? "" : ", ") + "{\"field\": " + JsonQuoted(v.field) +
                  ", \"label\": " + JsonQuoted(v.label) + ", \"unit\": " + JsonQuoted(v.unit) +
                  ", \"decimals\": " + std::to_string(v.reg.decimals) + "}";
    }
    return "{\"host\": " + JsonQuoted(p.host) + ", \"port\": " + JsonQuoted(p.port) +
           ", \"port_open\": " + (p.portOpen ? "true" : "false") + ", \"run\": " + JsonQuoted(p.run) +
           ", \"started\": " + JsonQuoted(cli::IsoTime(p.started)) + ", \"interval_ms\": " +
           std::to_string(p.intervalMs) + ", \"history_s\": " + std::to_string(p.historyS) +
           ", \"fail_after\": " + std::to_string(p.failAfter) + ", \"records\": " + std::to_string(records) +
           ", \"errors\": " + std::to_string(errors) + ", \"broker\": " + broker + alarm + ", \"addresses\": [" + addresses +
           "], \"values\": [" + values + "]}";
}

std::string MetricsText(const ProcessView& p) {
    std::string out;
    const cli::ValueTable& table = cli::MeasuredValues();
    // Values outside, addresses inside, so each family's samples stay together. The index i serves
    // both the table and a record's value array, so the two must share one order.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const cli::MeasuredValue& v = table[i];
        Family(out, v.metric, "gauge", v.help);
        for (const AddressView& a : p.addresses) {
            // A record may carry fewer values than the table, and those beyond its count are
            // skipped. Reading lastGood keeps the last good value on show while a sensor fails;
            // ph_sensor_up tells the two cases apart.
            if (!a.lastGood || i >= a.lastGood->values->count) continue;
            out += std::string(v.metric) + "{" + Address(a) + "} ";
            cli::AppendValue(out, v.reg, a.lastGood->values->value[i]);
            out += "\n";
        }
    }
    Family(out, "ph_sensor_up", "gauge", "1 while the sensor answers, 0 once it is not answering.");
    for (const AddressView& a : p.addresses) out += "ph_sensor_up{" + Address(a) + "} " + (a.up ? "1" : "0") + "\n";
    Family(out, "ph_sensor_last_record_timestamp_seconds", "gauge", "The time of the last record, good or not.");
    for (const AddressView& a : p.addresses) {
        if (a.last) out += "ph_sensor_last_record_timestamp_seconds{" + Address(a) + "} " + Seconds(a.last->time) + "\n";
    }
    Family(out, "ph_sensor_records_total", "counter", "Records of the poll, by result: ok or the error word.");
    for (const AddressView& a : p.addresses) {
        // Unlike the error counts in StatusJson, "ok" is included here as a result of its own.
        for (const auto& [word, n] : a.results) {
            out += "ph_sensor_records_total{" + Address(a) + ",result=\"" + LabelValue(word) + "\"} " +
                   std::to_string(n) + "\n";
        }
    }
    if (p.alarm) {
        Family(out, "ph_sensor_alarm", "gauge",
               "The pH band's state: 0 inside, -1 low, 1 high; absent while unknown.");
        for (const AddressView& a : p.addresses) {
            if (!a.alarm || *a.alarm == instrument::AlarmState::Unknown) continue;
            // Unknown was skipped above, so what is neither Low nor High is inside the band.
            const char* v = *a.alarm == instrument::AlarmState::Low ? "-1" : *a.alarm == instrument::AlarmState::High ? "1" : "0";
            out += "ph_sensor_alarm{" + Address(a) + "} " + v + "\n";
        }
        // The thresholds carry no address label, since one band applies to every address. Either
        // may be unset, and its family is then left out entirely.
        if (p.alarm->low) {
            Family(out, "ph_sensor_alarm_low", "gauge", "The alarm's low threshold (pH).");
            out += "ph_sensor_alarm_low " + Number(*p.alarm->low) + "\n";
        }
        if (p.alarm->high) {
            Family(out, "ph_sensor_alarm_high", "gauge", "The alarm's high threshold (pH).");
            out += "ph_sensor_alarm_high " + Number(*p.alarm->high) + "\n";
        }
        Family(out, "ph_sensor_alarm_hysteresis", "gauge", "The alarm's hysteresis (pH).");
        out += "ph_sensor_alarm_hysteresis " + Number(p.alarm->hysteresis) + "\n";
    }
    if (p.calibrationWatched) {
        Family(out, "ph_sensor_calibration_timestamp_seconds", "gauge",
               "The time of the last calibration on record; absent without one.");
        for (const AddressView& a : p.addresses) {
            if (a.calibration && a.calibration->known()) {
                out += "ph_sensor_calibration_timestamp_seconds{" + Address(a) + "} " +
                       Seconds(AtMs(*a.calibration->unixMs)) + "\n";
            }
        }
        if (p.calibrationDueDays) {
            // Two families are gathered in one pass over the addresses, then written one after the
            // other, so their samples do not mix under one header.
            std::string due;
            std::string overdue;
            for (const AddressView& a : p.addresses) {
                if (!a.calibration || !a.calibration->dueUnixMs) continue;
                due += "ph_sensor_calibration_due_timestamp_seconds{" + Address(a) + "} " +
                       Seconds(AtMs(*a.calibration->dueUnixMs)) + "\n";
                // Follows the state word of the standing instead of comparing dates here, so it
                // agrees with "state" in the status JSON.
                overdue += "ph_sensor_calibration_overdue{" + Address(a) + "} " +
                           (a.calibration->state == "overdue" ? "1" : "0") + "\n";
            }
            Family(out, "ph_sensor_calibration_due_timestamp_seconds", "gauge",
                   "When the next calibration is due (--calibration-due after the last).");
            out += due;
            Family(out, "ph_sensor_calibration_overdue", "gauge", "1 once the next calibration is due, else 0.");
            out += overdue;
        }
        Family(out, "ph_sensor_calibration_slope_ratio", "gauge",
               "Each half's slope as a share of the Nernst slope at the last calibration, where the scale was known.");
        for (const AddressView& a : p.addresses) {
            if (!a.calibration) continue;
            if (a.calibration->alkalineRatio) {
                out += "ph_sensor_calibration_slope_ratio{" + Address(a) + ",half=\"alkaline\"} " +
                       Fixed(*a.calibration->alkalineRatio, 4) + "\n";
            }
            if (a.calibration->acidicRatio) {
                out += "ph_sensor_calibration_slope_ratio{" + Address(a) + ",half=\"acidic\"} " +
                       Fixed(*a.calibration->acidicRatio, 4) + "\n";
            }
        }
    }
    Family(out, "ph_sensor_port_open", "gauge", "1 while the serial port is open.");
    out += std::string("ph_sensor_port_open ") + (p.portOpen ? "1" : "0") + "\n";
    if (p.broker) {
        Family(out, "ph_sensor_broker_connected", "gauge", "1 while the MQTT broker session is up.");
        out += std::string("ph_sensor_broker_connected ") + (p.broker->connected ? "1" : "0") + "\n";
        Family(out, "ph_sensor_broker_queue", "gauge", "Records waiting for the broker.");
        out += "ph_sensor_broker_queue " + std::to_string(p.broker->queued) + "\n";
    }
    // Has no ph_sensor_ prefix because this is the conventional Prometheus name for a process's
    // start time.
    Family(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    out += "process_start_time_seconds " + Seconds(p.started) + "\n";
    return out;
}

}  // namespace ph::http
