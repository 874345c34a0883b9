// calibrate offset and calibrate slope: the window's two calibration steps
// as guided loops, with the old values written back when a step fails.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

namespace ph::cli {

namespace {

using std::chrono::milliseconds;

// Readings of a settling probe are taken this far apart, and given up
// when they have not settled after this many.
constexpr milliseconds kReadingPause{200};
constexpr int kMinReadings = 50;
constexpr int kReadingsPerCount = 10;
// The buffer of the offset step, as the window's step names it.
constexpr const char* kOffsetBuffer = "6.86";

const NumberFormat kDot{"."};

const ParameterEntry& Coefficient() { return ParameterOf<Request::ScalingRead>(); }
const ParameterEntry& Ph0Voltage() { return ParameterOf<Request::VoltageAtPh0Read>(); }
const ParameterEntry& PhOffset() { return ParameterOf<Request::PhOffsetRead>(); }
const ParameterEntry& Voltage() { return ParameterOf<Request::AlkalineVoltageRead>(); }

class Calibration {
public:
    Calibration(const Context& c, Master& m, LineSink& out) : c_(c), m_(m), out_(out), address_(c.options.addresses[0]) {}

    // The parameters in force, read and shown; false after a message.
    bool readInForce() {
        for (const ParameterEntry* p : {&Coefficient(), &Ph0Voltage(), &PhOffset()}) {
            const ParameterRead r = ReadParameter(m_, *p, address_);
            if (!r.value) return false;
            old_[p->read] = *r.value;
            if (!show({{"name", p->name}, {"value", std::to_string(r.value->value), true}})) return false;
        }
        return true;
    }

    // Reads the voltage until the last readings agree; nothing after a
    // message when the device fails or the probe never settles.
    std::optional<int> stableVoltage() {
        const ParameterEntry& v = Voltage();
        const int count = c_.options.stableCount;
        std::deque<int> last;
        const int limit = std::max(kMinReadings, count * kReadingsPerCount);
        for (int i = 0; i < limit; ++i) {
            if (i > 0 && !m_.link().sleepUntil(m_.link().now() + kReadingPause)) return std::nullopt;
            const ParameterRead r = ReadParameter(m_, v, address_);
            if (!r.value) return std::nullopt;
            last.push_back(r.value->value);
            if (static_cast<int>(last.size()) > count) last.pop_front();
            std::fprintf(stderr, "voltage %d\n", r.value->value);
            const auto [lo, hi] = std::minmax_element(last.begin(), last.end());
            if (static_cast<int>(last.size()) == count && *hi - *lo <= c_.options.stableSpread) return last.back();
        }
        Say("the voltage did not settle within " + std::to_string(c_.options.stableSpread) + " over " +
            std::to_string(count) + " readings");
        return std::nullopt;
    }

    // One write with its read-back; false when it did not take.
    bool write(const ParameterEntry& p, std::uint16_t word) {
        const ParameterWrite w = WriteParameter(m_, p, address_, word);
        written_[p.read] = {&p, word};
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
            ok = ok && w.echoed && w.readBack && *w.readBack == old;
        }
        Say(ok ? "the old values were written back" : "the old values could NOT all be written back");
        return ok ? "restored" : "restore-failed";
    }

    bool show(const Fields& f) {
        if (out_.writeFields(f)) return true;
        SayOutputFault(out_);
        outputFailed_ = true;
        return false;
    }
    bool outputFailed() const { return outputFailed_; }

    // The calibration's line in the --record file; false when it cannot
    // be written.
    bool record(const std::string& step, const std::vector<std::string>& buffers, const std::vector<int>& voltages,
                const std::string& result) {
        if (c_.options.record.empty()) return true;
        std::string line = "{\"time\": " + JsonQuoted(IsoTime(WallClock::now())) +
                           ", \"address\": " + std::to_string(address_) + ", \"step\": " + JsonQuoted(step) +
                           ", \"buffers\": [";
        for (std::size_t i = 0; i < buffers.size(); ++i) line += (i ? ", " : "") + buffers[i];
        line += "], \"voltages\": [";
        for (std::size_t i = 0; i < voltages.size(); ++i) line += (i ? ", " : "") + std::to_string(voltages[i]);
        line += "], \"old\": {";
        bool first = true;
        for (const auto& [read, written] : written_) {
            line += (first ? "" : ", ") + JsonQuoted(written.p->name) + ": " + std::to_string(old_.at(read).value);
            first = false;
        }
        line += "}, \"new\": {";
        first = true;
        for (const auto& [read, written] : written_) {
            (void)read;
            line += (first ? "" : ", ") + JsonQuoted(written.p->name) + ": " + std::to_string(SignedRegister(written.word));
            first = false;
        }
        line += "}, \"result\": " + JsonQuoted(result) + "}\n";
        return AppendLine(c_.options.record, line);
    }

    // Non-blocking, like every output: a FIFO nobody reads fails at once
    // instead of blocking out of reach of a stop, and one line, shorter
    // than PIPE_BUF, goes into a pipe with room whole or not at all.
    static bool AppendLine(const std::string& path, const std::string& line) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
        bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        const int e = errno;
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) {
            const std::string why = e == ENXIO    ? "no reader (a FIFO that nobody has open for reading)"
                                    : e == EAGAIN ? "its reader is not reading"
                                                  : std::strerror(e);
            Say("--record: cannot write " + path + ": " + why);
        }
        return ok;
    }

    bool nothingWritten() const { return written_.empty(); }

private:
    const Context& c_;
    Master& m_;
    LineSink& out_;
    int address_;
    struct Written {
        const ParameterEntry* p;
        std::uint16_t word;
    };
    // By the parameter's read: the coefficient before the pH 0 voltage,
    // as the --record lines have always listed them.
    std::map<Request, RegisterValue> old_;
    std::map<Request, Written> written_;
    bool outputFailed_ = false;
};

// Asks on stderr and reads one line; nothing at the end of input.
std::optional<std::string> Ask(const std::string& prompt) {
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

int Finish(Calibration& cal, int code) { return cal.outputFailed() ? kExitOutput : code; }

int Offset(const Context& c, Calibration& cal) {
    const CliOptions& o = c.options;
    std::vector<int> voltages;
    bool once = o.offsetValue.has_value();
    while (true) {
        const auto v = cal.stableVoltage();
        if (!v) return Finish(cal, kExitDevice);
        voltages.push_back(*v);
        if (!cal.show({{"step", "offset"}, {"voltage", std::to_string(*v), true}})) return kExitOutput;
        const bool inside = std::abs(*v) <= o.tolerance;
        if (inside && (!once || !cal.nothingWritten())) {
            if (!cal.record("offset", {kOffsetBuffer}, voltages, "written")) return kExitOutput;
            return Finish(cal, kExitOk);
        }
        if (!cal.nothingWritten() && once) {
            Say("the voltage " + std::to_string(*v) + " is still outside the tolerance of " +
                std::to_string(o.tolerance));
            if (!cal.record("offset", {kOffsetBuffer}, voltages, "written")) return kExitOutput;
            return Finish(cal, kExitDevice);
        }
        std::string typed;
        if (once) {
            typed = *o.offsetValue;
        } else {
            const auto answer = Ask("pH offset to write (empty to stop): ");
            if (!answer || answer->empty()) {
                Say("calibration stopped by the operator");
                if (!cal.nothingWritten() && !cal.record("offset", {kOffsetBuffer}, voltages, "written")) {
                    return kExitOutput;
                }
                return Finish(cal, kExitDevice);
            }
            typed = *answer;
        }
        const ParameterValue word = ParameterWriteValue(typed, kDot);
        if (!word.value) {
            Say("offset '" + typed + "' is not a number from -65535 to 65535");
            if (once) return kExitUsage;
            continue;
        }
        if (!cal.write(PhOffset(), *word.value)) {
            const std::string result = cal.restore();
            cal.record("offset", {kOffsetBuffer}, voltages, result);
            return Finish(cal, kExitDevice);
        }
    }
}

int Slope(const Context& c, Calibration& cal) {
    const CliOptions& o = c.options;
    std::vector<int> voltages;
    for (const std::string& ph : {o.alkalinePh, o.acidicPh}) {
        if (!o.yes) {
            if (!Ask("Put the probe in the pH " + ph + " buffer and press Enter: ")) {
                Say("calibration stopped by the operator");
                return kExitDevice;
            }
        }
        const auto v = cal.stableVoltage();
        if (!v) return Finish(cal, kExitDevice);
        voltages.push_back(*v);
        if (!cal.show({{"step", "slope"}, {"buffer", ph, true}, {"voltage", std::to_string(*v), true}})) {
            return kExitOutput;
        }
    }
    const auto k = ComputeCoefficients(o.acidicPh, std::to_string(voltages[0]), std::to_string(voltages[1]),
                                       o.alkalinePh, kDot);
    const ParameterValue scaling = k ? ParameterWriteValue(k->scaling, kDot) : ParameterValue{};
    const ParameterValue ph0 = k ? ParameterWriteValue(k->voltageAtPh0, kDot) : ParameterValue{};
    if (!scaling.value || !ph0.value) {
        Say("calibrate slope: the coefficients " + (k ? k->scaling + " and " + k->voltageAtPh0 : std::string("")) +
            " lie beyond -65535..65535; nothing was written");
        return kExitUsage;
    }
    if (!cal.show({{"step", "slope"}, {"coefficient", k->scaling, true}, {"ph0-voltage", k->voltageAtPh0, true}})) {
        return kExitOutput;
    }
    const std::vector<std::string> buffers{o.alkalinePh, o.acidicPh};
    if (!cal.write(Coefficient(), *scaling.value) || !cal.write(Ph0Voltage(), *ph0.value)) {
        const std::string result = cal.restore();
        cal.record("slope", buffers, voltages, result);
        return Finish(cal, kExitDevice);
    }
    if (!cal.record("slope", buffers, voltages, "written")) return kExitOutput;
    return Finish(cal, kExitOk);
}

}  // namespace

int RunCalibrate(const Context& c) {
    const CliOptions& o = c.options;
    const bool slope = o.args[0] == "slope";
    if (slope) {
        const auto alkaline = ParseNumber(o.alkalinePh, kDot);
        const auto acidic = ParseSingle(o.acidicPh, kDot);
        if (!alkaline || !acidic) {
            Say(std::string(!alkaline ? "--alkaline-ph" : "--acidic-ph") + ": not a number");
            return kExitUsage;
        }
        if (*alkaline == 7.0 || *acidic == 7.0f) {
            Say(std::string(*alkaline == 7.0 ? "--alkaline-ph" : "--acidic-ph") +
                ": a buffer of pH 7 gives no slope");
            return kExitUsage;
        }
    }
    if (!o.record.empty() && !Calibration::AppendLine(o.record, "")) return kExitOutput;
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    Calibration cal(c, s.master(), s.out());
    if (!cal.readInForce()) return Finish(cal, kExitDevice);
    return slope ? Slope(c, cal) : Offset(c, cal);
}

}  // namespace ph::cli
