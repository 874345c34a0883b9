// get and set: the parameters through the window's register map and its
// write conversion.
#include "cli/commands.h"
#include "process/exit_codes.h"
#include "protocol/calibration.h"

namespace ph::cli {

// An empty value means failure, and exitCode is then set. A stop by the user is passed on without
// a message, while other failures are told here, so callers need not report them again.
ParameterRead ReadParameter(Master& m, const ParameterEntry& p, int address) {
    ParameterRead r;
    const Exchange ex = m.ask(p.read, ParameterReadFields(p.read, address));
    if (ex.stopped) {
        r.exitCode = kExitDevice;
        return r;
    }
    // The frame is decoded only after a faultless exchange. If decoding yields nothing, the check
    // below handles it like a failed exchange.
    if (ex.fault == ReplyFault::None && !ex.portLost) r.value = DecodeFirstRegister(ex.frame);
    if (!r.value) {
        Say(std::string(p.name) + ": " + FaultText(address, ex));
        r.exitCode = kExitDevice;
    }
    return r;
}

// The result has two stages: echoed tells whether the write was answered, and readBack holds the
// word read afterwards. It can be echoed with no readBack when the second exchange fails, which
// ReadParameter has then reported.
ParameterWrite WriteParameter(Master& m, const ParameterEntry& p, int address, std::uint16_t word) {
    ParameterWrite w;
    FrameFields f;
    f.station = static_cast<std::uint8_t>(address);
    f.parameterIndex = p.writeIndex;
    f.value = word;
    const Exchange ex = m.ask(Request::ParameterWrite, f);
    w.echoed = !ex.stopped && !ex.portLost && ex.fault == ReplyFault::None;
    if (!w.echoed) {
        Say(std::string(p.name) + ": write: " + FaultText(address, ex));
        return w;
    }
    // The echo only answers the request, so the register is asked again to learn what the device
    // now holds.
    const ParameterRead back = ReadParameter(m, p, address);
    if (back.value) w.readBack = back.value->word;
    return w;
}

int RunGet(const Context& c) {
    const ParameterEntry* p = FindParameter(c.options.args[0]);
    if (!p) {
        Say("get: unknown parameter '" + c.options.args[0] + "' (coefficient, ph0-voltage, offset or voltage)");
        return kExitUsage;
    }
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    const ParameterRead r = ReadParameter(s.master(), *p, c.options.addresses[0]);
    if (!r.value) return r.exitCode;
    return s.show({{"name", p->name}, {"value", std::to_string(r.value->value), true}}) ? kExitOk : kExitOutput;
}

int RunSet(const Context& c) {
    const ParameterEntry* p = FindParameter(c.options.args[0]);
    // A negative writeIndex marks a parameter that can only be read. The null test must come
    // first, since the second test looks into p.
    if (!p || p->writeIndex < 0) {
        Say("set: '" + c.options.args[0] + "' cannot be written (coefficient, ph0-voltage or offset)");
        return kExitUsage;
    }
    const std::string& typed = c.options.args[1];
    // The value is converted before the port is opened, so a typing error never reaches the
    // device.
    const ParameterValue v = ParameterWriteValue(typed, NumberFormat{"."});
    if (!v.value) {
        Say("set: VALUE '" + typed + "' is " +
            (v.error == ParameterError::NotNumber ? "not a number" : "outside -65535..65535"));
        return kExitUsage;
    }
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    const ParameterWrite w = WriteParameter(s.master(), *p, c.options.addresses[0], *v.value);
    if (!w.echoed || !w.readBack) return kExitDevice;
    // Both sides are register words, so the test is exact, with no rounding allowance.
    const bool same = *w.readBack == *v.value;
    // The row is written before a mismatch is judged, so the output shows both words even when the
    // command then fails. An output fault takes precedence over a mismatch.
    if (!s.show({{"name", p->name},
                 {"typed", typed},
                 {"sent", std::to_string(*v.value), true},
                 {"read", std::to_string(*w.readBack), true}})) {
        return kExitOutput;
    }
    if (!same) {
        Say(std::string(p->name) + ": the device reads back " + std::to_string(*w.readBack) + ", not the " +
            std::to_string(*v.value) + " sent");
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace ph::cli
