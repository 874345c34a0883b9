// calibrate offset, slope and restore: the window's two calibration steps
// as guided loops, with the old values written back when a step fails,
// the electrode judged from the readings, and the record's undo.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "process/exit_codes.h"
#include "poll/record.h"
#include "protocol/calibration.h"
#include "protocol/reply_decoder.h"
#include "instrument/buffers.h"
#include "instrument/calibration_record.h"
#include "instrument/health.h"
#include "instrument/restore_plan.h"

namespace ph::cli {

namespace {

using std::chrono::milliseconds;

// Readings of a settling probe are taken this far apart, and given up
// when they have not settled after this many.
constexpr milliseconds kReadingPause{200};
// The larger of this and ten readings per --stable-count sets the limit: a count of 5 gives
// max(50, 50) = 50 readings, a count of 8 gives 80. Fifty readings have 49 pauses between them, so
// a probe that never settles is given up after about 10 seconds plus the time of the queries.
constexpr int kMinReadings = 50;
constexpr int kReadingsPerCount = 10;
// The buffer of the offset step, as the window's step names it.
constexpr const char* kOffsetBuffer = "6.86";

// Both the numbers the operator types and the computed coefficients pass through this one format,
// so a decimal comma is not expected in either.
const NumberFormat kDot{"."};

// The first three entries are the parameters a calibration may write and has to be able to put
// back. The fourth, the voltage, is only read.
const ParameterEntry& Coefficient() { return ParameterOf<Request::ScalingRead>(); }
const ParameterEntry& Ph0Voltage() { return ParameterOf<Request::VoltageAtPh0Read>(); }
const ParameterEntry& PhOffset() { return ParameterOf<Request::PhOffsetRead>(); }
const ParameterEntry& Voltage() { return ParameterOf<Request::AlkalineVoltageRead>(); }

// One buffer's settled voltage and how it settled.
struct Settled {
    int voltage = 0;
    instrument::Stability stability;
};

// The buffers of a slope or offset step: the value each is named by and
// the value that enters the computation (the same text for a custom
// buffer; the set's table at the temperature for a named set).
struct BufferPoint {
    std::string nominal;    // as named: "9.18", or the operator's text
    std::string corrected;  // 3 decimals for a set, else the same text
    double ph = 0;
};

// The result serves as text in the slope computation too, not just for display, so the three
// decimals are part of the arithmetic: 9.2264 enters it as 9.226.
std::string Fixed3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// %g drops trailing zeros, so 25.0 is shown as "25" and 22.5 stays "22.5".
std::string Degrees(double c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", c);
    return buf;
}

// "pH 9.18 buffer (9.226 at 20 °C)" for a set, "pH 9.18 buffer" else.
std::string BufferText(const BufferPoint& b, const std::optional<double>& celsius, bool set) {
    std::string t = "pH " + b.nominal + " buffer";
    // The literal is split before the C because a hex escape takes in every hex digit that follows
    // it, and C is one.
    if (set && celsius) t += " (" + b.corrected + " at " + Degrees(*celsius) + " \xC2\xB0" "C)";
    return t;
}

// One calibration of one sensor: the values found at the start, what was written since, and the
// record line being built up. readInForce() has to succeed before the first write(), because
// restore() and record() look the old values up with at(), which throws for a parameter that was
// never read. The context, master and sink are held by reference and must outlive the object.
class Calibration {
public:
    Calibration(const Context& c, Master& m, LineSink& out) : c_(c), m_(m), out_(out), address_(c.options.addresses[0]) {}

    // The parameters in force, read and shown; false after a message.
    bool readInForce() {
        for (const ParameterEntry* p : {&Coefficient(), &Ph0Voltage(), &PhOffset()}) {
            const ParameterRead r = ReadParameter(m_, *p, address_);
            if (!r.value) return false;
            // Kept by the parameter's read request, with the raw word for writing back and the
            // signed value for the record line.
            old_[p->read] = *r.value;
            if (!show({{"name", p->name}, {"value", std::to_string(r.value->value), true}})) return false;
        }
        return true;
    }

    // Reads the voltage until the last readings agree; nothing after a
    // message when the device fails or the probe never settles.
    std::optional<Settled> stableVoltage() {
        const ParameterEntry& v = Voltage();
        const int count = c_.options.stableCount;
        std::deque<int> last;
        const int limit = std::max(kMinReadings, count * kReadingsPerCount);
        const auto started = m_.link().now();
        for (int i = 0; i < limit; ++i) {
            // The first reading is taken at once and the pause falls only between readings. A
            // sleep that returns false ends the probe without a message.
            if (i > 0 && !m_.link().sleepUntil(m_.link().now() + kReadingPause)) return std::nullopt;
            const ParameterRead r = ReadParameter(m_, v, address_);
            if (!r.value) return std::nullopt;
            last.push_back(r.value->value);
            // A sliding window of the last count readings, so an early drift falls out of the
            // judgement instead of spoiling it for good.
            if (static_cast<int>(last.size()) > count) last.pop_front();
            std::fprintf(stderr, "voltage %d\n", r.value->value);
            const auto [lo, hi] = std::minmax_element(last.begin(), last.end());
            // The window must be full as well as narrow, or a single reading would pass with a
            // spread of 0. With a count of 5 and a spread of 3, the readings 10, 4, 2, 1, 1 span 9
            // and go on; a sixth of 2 leaves 4, 2, 1, 1, 2, which span 3, and the probe has
            // settled.
            if (static_cast<int>(last.size()) == count && *hi - *lo <= c_.options.stableSpread) {
                Settled s;
                // The newest reading is taken, not the mean of the window; in the example above
                // that is 2, after 6 readings.
                s.voltage = last.back();
                s.stability.readings = i + 1;
                s.stability.spread = *hi - *lo;
                s.stability.seconds =
                    std::chrono::duration<double>(m_.link().now() - started).count();
                // Rounded to a tenth of a second, so 1.234 is recorded as 1.2.
                s.stability.seconds = std::round(s.stability.seconds * 10) / 10;
                // Entries follow the order of measuring. In a slope step that reads the neutral
                // buffer, its entry comes first here although its voltage goes last in the
                // recorded voltages.
                record_.stability.push_back(s.stability);
                return s;
            }
        }
        Say("the voltage did not settle within " + std::to_string(c_.options.stableSpread) + " over " +
            std::to_string(count) + " readings");
        return std::nullopt;
    }

    // One data query: the pH and the raw voltage; nothing after a message.
    std::optional<Measurement> measure() {
        const Exchange ex = m_.ask(Request::DataQuery, DataQueryFields(address_));
        std::optional<Measurement> m;
        // The frame is decoded only after an exchange without any fault. A stopped exchange
        // returns nothing and stays silent, since the operator ended it.
        if (!ex.stopped && ex.fault == ReplyFault::None && !ex.portLost) m = DecodeMeasurement(ex.frame);
        if (!m && !ex.stopped) Say("data query: " + FaultText(address_, ex));
        return m;
    }

    // One write with its read-back; false when it did not take.
    bool write(const ParameterEntry& p, std::uint16_t word) {
        const ParameterWrite w = WriteParameter(m_, p, address_, word);
        // Noted whatever the outcome: a write whose echo was lost may still have taken effect, so
        // restore() has to cover it. A second write of the same parameter replaces the word here,
        // while old_ keeps the value from before the first.
        written_[p.read] = {&p, word};
        // The echo alone is not enough; the value read back from the device must also equal the
        // word sent.
        if (w.echoed && w.readBack && *w.readBack == word) return true;
        if (w.readBack) {
            Say(std::string(p.name) + ": the device reads back " + std::to_string(*w.readBack) + ", not the " +
                std::to_string(word) + " sent");
        }
        return false;
    }

    // Writes back every parameter this calibration wrote; the result word.
    std::string restore() {
        bool ok = true;
        for (const auto& [read, written] : written_) {
            const std::uint16_t old = old_.at(read).word;
            const ParameterWrite w = WriteParameter(m_, *written.p, address_, old);
            // The write above runs before ok is consulted, so one failure does not keep the
            // remaining parameters from being written back. The returned word becomes the result
            // in the record line.
            ok = ok && w.echoed && w.readBack && *w.readBack == old;
        }
        Say(ok ? "the old values were written back" : "the old values could NOT all be written back");
        return ok ? "restored" : "restore-failed";
    }

    // A failed output is remembered as well as returned, so that Finish() can let it decide the
    // exit code later.
    bool show(const Fields& f) {
        if (out_.writeFields(f)) return true;
        SayOutputFault(out_);
        outputFailed_ = true;
        return false;
    }
    bool outputFailed() const { return outputFailed_; }

    // What the record of this calibration holds beyond what record()
    // fills in itself.
    instrument::CalibrationRecord& pending() { return record_; }

    // The calibration's line in the --record file; false when it cannot
    // be written.
    bool record(const std::string& step, const std::vector<BufferPoint>& buffers, const std::vector<int>& voltages,
                const std::string& result) {
        // Without --record there is nothing to write and that counts as success, so callers need
        // not ask first.
        if (c_.options.record.empty()) return true;
        const CliOptions& o = c_.options;
        instrument::CalibrationRecord& r = record_;
        r.time = IsoTime(WallClock::now());
        r.address = address_;
        r.port = o.port;
        r.step = step;
        r.result = result;
        r.operatorName = o.operatorName;
        r.electrode = o.electrode;
        r.bufferSet = o.bufferSet;
        r.bufferLots = o.bufferLots;
        r.temperature = o.temperature;
        r.buffers.clear();
        r.corrected.clear();
        for (const BufferPoint& b : buffers) {
            r.buffers.push_back(std::strtod(b.nominal.c_str(), nullptr));
            // The nominal values are always recorded, the corrected ones only with a named set. A
            // set's 9.18 buffer at 20 °C puts 9.18 in buffers and 9.226 in corrected; for a custom
            // buffer the two would be the same number.
            if (!o.bufferSet.empty()) r.corrected.push_back(b.ph);
        }
        r.voltages = voltages;
        r.old.clear();
        r.written.clear();
        for (const auto& [read, written] : written_) {
            // Old and new values are listed only for parameters this run tried to write, so a step
            // that changed one parameter does not mention the others.
            r.old[written.p->name] = old_.at(read).value;
            r.written[written.p->name] = SignedRegister(written.word);
        }
        // A calibration refused before its first write still shows what
        // was in force.
        if (written_.empty() && step == "slope") {
            for (const ParameterEntry* p : {&Coefficient(), &Ph0Voltage()})
                if (old_.count(p->read)) r.old[p->name] = old_.at(p->read).value;
        }
        r.toolVersion = PH_VERSION;
        // An empty string from the append means success; otherwise it is the reason, which is
        // shown to the operator.
        const std::string why = instrument::AppendRecordLine(o.record, instrument::RecordLine(r));
        if (!why.empty()) Say("--record: cannot write " + o.record + ": " + why);
        return why.empty();
    }

    // Goes by attempts: after a write that failed this is already false.
    bool nothingWritten() const { return written_.empty(); }

private:
    const Context& c_;
    Master& m_;
    LineSink& out_;
    int address_;
    // The parameter and the last word sent to it, enough for restore() to find the entry and for
    // record() to name the new value.
    struct Written {
        const ParameterEntry* p;
        std::uint16_t word;
    };
    // By the parameter's read: the coefficient before the pH 0 voltage,
    // as the --record lines have always listed them.
    std::map<Request, RegisterValue> old_;
    std::map<Request, Written> written_;
    // Filled in along the way with stability, health, later voltages and the check; record() adds
    // the rest just before the line is written.
    instrument::CalibrationRecord record_;
    bool outputFailed_ = false;
};

// Asks on stderr and reads one line; nothing at the end of input.
std::optional<std::string> Ask(const std::string& prompt) {
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    std::string line;
    // End of input and an empty line differ: the first gives nothing, the second an empty string.
    // The prompts to move the probe accept a bare Enter, while the questions for a temperature or
    // an offset take it as a wish to stop.
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

// A failed output outranks the code of the step, so a run whose lines were lost does not end as a
// success or as a device failure.
int Finish(Calibration& cal, int code) { return cal.outputFailed() ? kExitOutput : code; }

// The verdict's fields, shown and put into the record.
bool ShowHealth(Calibration& cal, const std::string& step, const instrument::HealthResult& h) {
    const instrument::Health& f = h.figures;
    // A figure that could not be worked out is still listed, with empty text and its last flag
    // false, so the line keeps the same fields for every electrode.
    auto num = [](const char* name, const std::optional<double>& v) {
        return Field{name, v ? instrument::OneDecimal(*v) : std::string(), true, v.has_value()};
    };
    std::string reasons;
    for (const std::string& r : h.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
    for (const std::string& r : h.reasons) Say(r);
    instrument::CalibrationRecord& rec = cal.pending();
    // Put into the pending record before anything is shown, so that a later record() call carries
    // the verdict. The return value tells only whether the output worked; a refused electrode is
    // for the caller to act on.
    rec.health = f;
    rec.verdict = h.verdict;
    rec.reasons = h.reasons;
    return cal.show({{"step", step},
                     num("alkaline-counts-per-ph", f.alkalineCountsPerPh),
                     num("acidic-counts-per-ph", f.acidicCountsPerPh),
                     num("alkaline-percent", f.alkalinePercent),
                     num("acidic-percent", f.acidicPercent),
                     num("offset-mv", f.offsetMv),
                     num("halves-apart-percent", f.halvesApartPercent),
                     {"verdict", h.verdict, false},
                     {"reasons", reasons, false, !reasons.empty()}});
}

// The buffers a step works with, or the exit code after a message.
struct Buffers {
    // Empty for custom buffers. The temperature may then be absent too, and the steps that judge
    // the electrode fall back to 25 °C.
    std::optional<instrument::BufferSet> set;
    std::optional<double> celsius;
    BufferPoint alkaline, acidic, neutral;
};

// Here an empty result means success and a value is the exit code to return, the same convention
// as PortSession::open().
std::optional<int> TakeBuffers(const CliOptions& o, Buffers& b) {
    b.celsius = o.temperature;
    if (o.bufferSet.empty()) {
        // A custom buffer has no table, so the operator's text is both the name and the value that
        // enters the computation.
        b.alkaline = {o.alkalinePh, o.alkalinePh, std::strtod(o.alkalinePh.c_str(), nullptr)};
        b.acidic = {o.acidicPh, o.acidicPh, std::strtod(o.acidicPh.c_str(), nullptr)};
        // The window's offset step zeroes the voltage in this buffer.
        b.neutral = {kOffsetBuffer, kOffsetBuffer, 6.86};
        return std::nullopt;
    }
    b.set = instrument::BufferSetNamed(o.bufferSet);
    if (!b.celsius) {
        const auto answer = Ask("Temperature of the buffers in \xC2\xB0" "C: ");
        if (!answer || answer->empty()) {
            Say("calibration stopped by the operator");
            return kExitDevice;
        }
        char* end = nullptr;
        const double c = std::strtod(answer->c_str(), &end);
        // The whole answer has to be a finite number: "20C" stops at the C and is turned down, and
        // so are an answer without digits and the words "nan" and "inf", which strtod accepts.
        if (end == answer->c_str() || *end != '\0' || !std::isfinite(c)) {
            Say("temperature '" + *answer + "' is not a number");
            return kExitUsage;
        }
        b.celsius = c;
    }
    auto point = [&](instrument::Buffer which) {
        const auto ph = instrument::BufferPh(*b.set, which, *b.celsius);
        // The text is rounded to three decimals for the slope computation and the display, while
        // ph keeps the table's full value for judging the electrode.
        return BufferPoint{instrument::NominalText(*b.set, which), ph ? Fixed3(*ph) : "", ph.value_or(0)};
    };
    // The neutral buffer serves as the test of whether the table covers this temperature, made
    // before the points are filled in.
    if (!instrument::BufferPh(*b.set, instrument::Buffer::Neutral, *b.celsius)) {
        Say("temperature " + Degrees(*b.celsius) + " \xC2\xB0" "C lies outside the " + o.bufferSet + " table, " +
            instrument::TableRangeText(*b.set));
        return kExitUsage;
    }
    b.alkaline = point(instrument::Buffer::Alkaline);
    b.acidic = point(instrument::Buffer::Acidic);
    b.neutral = point(instrument::Buffer::Neutral);
    return std::nullopt;
}

bool AskForBuffer(const CliOptions& o, const std::string& buffer) {
    if (o.yes) return true;
    // Any line goes on, even an empty one; only the end of input stops the calibration. With --yes
    // the probe is taken to be in place and nothing is asked.
    if (Ask("Put the probe in the " + buffer + " and press Enter: ")) return true;
    Say("calibration stopped by the operator");
    return false;
}

// Runs a loop of settling, comparing with the tolerance and writing, until the voltage is near
// enough to 0. A value given on the command line is written once and checked by the next round;
// otherwise the operator is asked for a value in each round and can go on correcting.
int Offset(const Context& c, Calibration& cal) {
    const CliOptions& o = c.options;
    Buffers b;
    if (const auto code = TakeBuffers(o, b)) return *code;
    const std::vector<BufferPoint> buffers{b.neutral};
    if (b.set) {
        // The temperature is the operator's; the table gives the buffer.
        cal.pending().temperature = b.celsius;
        if (!AskForBuffer(o, BufferText(b.neutral, b.celsius, true))) return kExitDevice;
    }
    if (o.mvPerCount) {
        // Judged before the loop: the electrode as it is, before any
        // offset is written, from the raw voltage of the data query.
        const auto m = cal.measure();
        if (!m) return Finish(cal, kExitDevice);
        cal.pending().after.clear();
        // Without a temperature the judgement assumes 25 °C.
        const instrument::HealthResult h =
            instrument::JudgeOffset(b.neutral.ph, RawVoltage(*m), b.celsius.value_or(25), *o.mvPerCount);
        if (!ShowHealth(cal, "offset", h)) return kExitOutput;
        if (h.refused() && !o.force) {
            Say("the electrode is refused; nothing was written (--force writes anyway)");
            // No voltages are passed because the settling loop has not run yet.
            if (!cal.record("offset", buffers, {}, "refused")) return kExitOutput;
            return Finish(cal, kExitDevice);
        }
        // Added after the verdict was shown, so this note appears in the record but not in the
        // output fields.
        if (h.refused()) cal.pending().reasons.push_back("written with --force");
    }
    std::vector<int> voltages;
    bool once = o.offsetValue.has_value();
    while (true) {
        const auto settled = cal.stableVoltage();
        if (!settled) return Finish(cal, kExitDevice);
        const int v = settled->voltage;
        voltages.push_back(v);
        // Every settled voltage goes into voltages; those measured after a write go into the after
        // list as well, which leaves the starting voltage out of it.
        if (!cal.nothingWritten()) cal.pending().after.push_back(v);
        if (!cal.show({{"step", "offset"}, {"voltage", std::to_string(v), true}})) return kExitOutput;
        const bool inside = std::abs(v) <= o.tolerance;
        // A value given on the command line is written even when the voltage is already good. With
        // a tolerance of 5, a first voltage of 3 ends the interactive loop at once, but with a
        // given value it leads to the write, and the next round decides.
        if (inside && (!once || !cal.nothingWritten())) {
            if (!cal.record("offset", buffers, voltages, "written")) return kExitOutput;
            return Finish(cal, kExitOk);
        }
        // The given value has had its single try. The offset stays in the sensor and the record
        // says so, but the exit code reports the failure.
        if (!cal.nothingWritten() && once) {
            Say("the voltage " + std::to_string(v) + " is still outside the tolerance of " +
                std::to_string(o.tolerance));
            if (!cal.record("offset", buffers, voltages, "written")) return kExitOutput;
            return Finish(cal, kExitDevice);
        }
        std::string typed;
        if (once) {
            typed = *o.offsetValue;
        } else {
            const auto answer = Ask("pH offset to write (empty to stop): ");
            if (!answer || answer->empty()) {
                Say("calibration stopped by the operator");
                if (!cal.nothingWritten() && !cal.record("offset", buffers, voltages, "written")) {
                    return kExitOutput;
                }
                return Finish(cal, kExitDevice);
            }
            typed = *answer;
        }
        const ParameterValue word = ParameterWriteValue(typed, kDot);
        if (!word.value) {
            Say("offset '" + typed + "' is not a number from -65535 to 65535");
            // Reached only before the single write, so nothing has changed in the sensor. Typed
            // values get another chance instead, after the voltage has been read afresh.
            if (once) return kExitUsage;
            continue;
        }
        if (!cal.write(PhOffset(), *word.value)) {
            // Goes back to the offset from before the run, not to the previous try: with 0 in
            // force, 12 written and then 15 failing, 0 is written back. The exit code is a failure
            // already, so the result of record() is not looked at.
            const std::string result = cal.restore();
            cal.record("offset", buffers, voltages, result);
            return Finish(cal, kExitDevice);
        }
    }
}

// Measures all the buffers first, then computes and judges, and only then writes. Until the first
// write each way out leaves the sensor with the coefficients it had.
int Slope(const Context& c, Calibration& cal) {
    const CliOptions& o = c.options;
    Buffers b;
    if (const auto code = TakeBuffers(o, b)) return *code;
    const bool set = b.set.has_value();
    // The neutral buffer is read again where health needs it: with a set,
    // or with the scale (for the offset in mV). Otherwise its voltage is
    // taken as 0, which the offset step leaves there.
    const bool readNeutral = set || o.mvPerCount.has_value();
    instrument::HealthInput in;
    in.celsius = b.celsius.value_or(25);
    in.mvPerCount = o.mvPerCount;
    in.neutral = {b.neutral.ph, 0};
    if (readNeutral) {
        if (!AskForBuffer(o, BufferText(b.neutral, b.celsius, set))) return kExitDevice;
        const auto n = cal.stableVoltage();
        if (!n) return Finish(cal, kExitDevice);
        const auto m = cal.measure();
        if (!m) return Finish(cal, kExitDevice);
        in.neutral.voltage = n->voltage;
        // The settled voltage alone does not give the raw voltage; that comes from a separate data
        // query while the probe is still in the neutral buffer.
        in.neutralRaw = RawVoltage(*m);
        if (!cal.show({{"step", "slope"},
                       {"buffer", b.neutral.corrected, true},
                       {"voltage", std::to_string(n->voltage), true},
                       {"raw-voltage", std::to_string(RawVoltage(*m)), true}})) {
            return kExitOutput;
        }
    }
    std::vector<int> voltages;
    // The order fixes the indexes used below: voltages[0] is the alkaline buffer and voltages[1]
    // the acidic one.
    for (const BufferPoint* p : {&b.alkaline, &b.acidic}) {
        if (!o.yes) {
            if (!Ask("Put the probe in the " + BufferText(*p, b.celsius, set) + " and press Enter: ")) {
                Say("calibration stopped by the operator");
                return kExitDevice;
            }
        }
        const auto v = cal.stableVoltage();
        if (!v) return Finish(cal, kExitDevice);
        voltages.push_back(v->voltage);
        if (!cal.show({{"step", "slope"}, {"buffer", p->corrected, true}, {"voltage", std::to_string(v->voltage), true}})) {
            return kExitOutput;
        }
    }
    // The arguments are crossed: acidic pH, alkaline voltage, acidic voltage, alkaline pH. All are
    // texts, so a set's pH enters with its three decimals.
    const auto k = ComputeCoefficients(b.acidic.corrected, std::to_string(voltages[0]), std::to_string(voltages[1]),
                                       b.alkaline.corrected, kDot);
    const ParameterValue scaling = k ? ParameterWriteValue(k->scaling, kDot) : ParameterValue{};
    const ParameterValue ph0 = k ? ParameterWriteValue(k->voltageAtPh0, kDot) : ParameterValue{};
    // Both words are converted before either is sent, so a second coefficient out of range cannot
    // leave the sensor with only the first one changed. Missing coefficients end here too, as
    // empty values.
    if (!scaling.value || !ph0.value) {
        Say("calibrate slope: the coefficients " + (k ? k->scaling + " and " + k->voltageAtPh0 : std::string("")) +
            " lie beyond -65535..65535; nothing was written");
        return kExitUsage;
    }
    if (!cal.show({{"step", "slope"}, {"coefficient", k->scaling, true}, {"ph0-voltage", k->voltageAtPh0, true}})) {
        return kExitOutput;
    }
    const std::vector<BufferPoint> buffers{b.alkaline, b.acidic};
    std::vector<int> recorded = voltages;
    if (readNeutral) {
        // The neutral reading goes last, after the two today's readers know.
        recorded.push_back(static_cast<int>(in.neutral.voltage));
    }
    in.alkaline = {b.alkaline.ph, static_cast<double>(voltages[0])};
    in.acidic = {b.acidic.ph, static_cast<double>(voltages[1])};
    // Without the voltage scale, an earlier calibration of the same address from the record file
    // serves as the point of comparison. It is read before this run adds its own line, so the run
    // is not compared with itself.
    if (!o.mvPerCount && !o.record.empty()) {
        const instrument::RecordFile f = instrument::ReadRecordFile(o.record);
        in.first = instrument::FirstWithSlopes(f.records, o.addresses[0]);
    }
    // Decided before the first write: a refused electrode leaves the
    // sensor as it was unless --force.
    const instrument::HealthResult h = instrument::JudgeSlope(in);
    if (!ShowHealth(cal, "slope", h)) return kExitOutput;
    std::vector<BufferPoint> all = buffers;
    // Depends on the same condition as the neutral voltage in recorded, so buffers and voltages
    // keep matching by position: alkaline, acidic, neutral.
    if (readNeutral) all.push_back(b.neutral);
    if (h.refused() && !o.force) {
        Say("the electrode is refused; nothing was written (--force writes anyway)");
        if (!cal.record("slope", all, recorded, "refused")) return kExitOutput;
        return Finish(cal, kExitDevice);
    }
    if (h.refused()) cal.pending().reasons.push_back("written with --force");
    // When the first write fails the second is not sent, and restore() then writes back the
    // coefficient alone. When the second fails, both are written back, because the sensor needs
    // the two from the same calibration.
    if (!cal.write(Coefficient(), *scaling.value) || !cal.write(Ph0Voltage(), *ph0.value)) {
        const std::string result = cal.restore();
        cal.record("slope", all, recorded, result);
        return Finish(cal, kExitDevice);
    }
    std::string result = "written";
    if (o.checkPh) {
        const BufferPoint check{o.checkPhText, o.checkPhText, *o.checkPh};
        if (!AskForBuffer(o, BufferText(check, b.celsius, false) + " to check")) return kExitDevice;
        const auto v = cal.stableVoltage();
        const auto m = v ? cal.measure() : std::nullopt;
        if (!m) {
            // The check could not be made, but the coefficients are in the sensor, so the record
            // still says they were written.
            cal.record("slope", all, recorded, "written");
            return Finish(cal, kExitDevice);
        }
        // Taken from the text that is shown, so the verdict agrees with the pH the operator sees.
        const double measured = std::strtod(PhText(*m).c_str(), nullptr);
        // The tiny margin absorbs binary rounding, since the difference of two decimals such as
        // 6.96 and 6.86 need not come out as exactly 0.1. A reading of 6.96 in a 6.86 buffer
        // passes and 6.97 does not.
        const bool passed = std::fabs(measured - *o.checkPh) <= 0.1 + 1e-9;
        cal.pending().check = instrument::CheckBuffer{*o.checkPh, measured, passed};
        cal.pending().after.push_back(v->voltage);
        if (!cal.show({{"step", "check"},
                       {"buffer", o.checkPhText, true},
                       {"ph", PhText(*m), true},
                       {"passed", passed ? "true" : "false", true}})) {
            return kExitOutput;
        }
        if (!passed) {
            Say("check: the sensor reads pH " + PhText(*m) + " in the pH " + o.checkPhText +
                " buffer, more than 0.1 away; the coefficients stay written");
            // A failed check does not undo the write; it changes the recorded result and turns the
            // exit code into a device failure.
            result = "check-failed";
        }
    }
    if (!cal.record("slope", all, recorded, result)) return kExitOutput;
    return Finish(cal, result == "written" ? kExitOk : kExitDevice);
}

// Writes back what the record held at --at, each value read back, and
// records the restore itself.
int Restore(const Context& c, Master& m, LineSink& out) {
    const CliOptions& o = c.options;
    const int address = o.addresses[0];
    const instrument::RecordFile f = instrument::ReadRecordFile(o.record);
    if (!f.ok) {
        Say("calibrate restore: " + f.error);
        return kExitUsage;
    }
    for (const std::string& p : f.problems) Say(p + " (passed over)");
    const std::optional<std::int64_t> at = o.at.empty() ? std::nullopt : instrument::ParseIsoTime(o.at);
    const instrument::RestorePlan plan = instrument::PlanRestore(f.records, address, at, o.fromAddress);
    if (!plan.error.empty()) {
        Say("calibrate restore: " + plan.error);
        return kExitUsage;
    }
    // The record file and the plan have been accepted by now, so a restore that cannot be planned
    // asks the sensor nothing. The values in force are then read, because a failed restore has to
    // be undone as well.
    Calibration cal(c, m, out);
    if (!cal.readInForce()) return Finish(cal, kExitDevice);
    std::string list;
    for (const ParameterEntry* p : {&Coefficient(), &Ph0Voltage(), &PhOffset()}) {
        const auto it = plan.values.find(p->name);
        // A parameter the plan has no value for is left as it is in the sensor; the writing loop
        // below skips it in the same way.
        if (it == plan.values.end()) continue;
        list += (list.empty() ? "" : ", ") + std::string(p->name) + " " + std::to_string(it->second.value) +
                " (of " + it->second.time + ")";
        if (!cal.show({{"step", "restore"},
                       {"name", p->name},
                       {"value", std::to_string(it->second.value), true},
                       {"recorded", it->second.time}})) {
            return kExitOutput;
        }
    }
    if (!o.yes) {
        const auto answer = Ask("Write " + list + " to address " + std::to_string(address) + "? [y/N] ");
        // Only "y" or "yes" in lower case goes ahead; an empty line, the end of input or any other
        // answer writes nothing.
        if (!answer || (*answer != "y" && *answer != "yes")) {
            Say("restore stopped by the operator; nothing was written");
            return kExitDevice;
        }
    }
    cal.pending().restoredAt = o.at.empty() ? "now" : o.at;
    for (const ParameterEntry* p : {&Coefficient(), &Ph0Voltage(), &PhOffset()}) {
        const auto it = plan.values.find(p->name);
        if (it == plan.values.end()) continue;
        const ParameterValue word = ParameterWriteValue(std::to_string(it->second.value), kDot);
        if (!word.value || !cal.write(*p, *word.value)) {
            // Undoes the values already written in this loop too, so a failure at the third
            // parameter takes the first two back as well.
            const std::string result = cal.restore();
            cal.record("restore", {}, {}, result);
            return Finish(cal, kExitDevice);
        }
    }
    if (!cal.record("restore", {}, {}, "written")) return kExitOutput;
    return Finish(cal, kExitOk);
}

}  // namespace

// Checks the custom buffers and the record file before opening the port, then reads the values in
// force and hands over to the step.
int RunCalibrate(const Context& c) {
    const CliOptions& o = c.options;
    const bool slope = o.args[0] == "slope";
    if (slope && o.bufferSet.empty()) {
        const auto alkaline = ParseNumber(o.alkalinePh, kDot);
        const auto acidic = ParseSingle(o.acidicPh, kDot);
        if (!alkaline || !acidic) {
            Say(std::string(!alkaline ? "--alkaline-ph" : "--acidic-ph") + ": not a number");
            return kExitUsage;
        }
        // The alkaline value is compared in double precision and the acidic one in single,
        // following how each was parsed. An acidic 7.00000001 therefore already counts as 7, while
        // an alkaline one does not.
        if (*alkaline == 7.0 || *acidic == 7.0f) {
            Say(std::string(*alkaline == 7.0 ? "--alkaline-ph" : "--acidic-ph") +
                ": a buffer of pH 7 gives no slope");
            return kExitUsage;
        }
    }
    if (!o.record.empty()) {
        // Checked before the line is opened, with an empty write.
        const std::string why = instrument::AppendRecordLine(o.record, "");
        if (!why.empty()) {
            Say("--record: cannot write " + o.record + ": " + why);
            return kExitOutput;
        }
    }
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    // Branches off before the shared Calibration is made, because Restore() builds its own once
    // the plan is known to work.
    if (o.args[0] == "restore") return Restore(c, s.master(), s.out());
    Calibration cal(c, s.master(), s.out());
    if (!cal.readInForce()) return Finish(cal, kExitDevice);
    return slope ? Slope(c, cal) : Offset(c, cal);
}

}  // namespace ph::cli
