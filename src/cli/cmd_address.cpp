// address, set-address and scan: finding sensors and moving them.
#include <unistd.h>

#include <cstdio>

#include "cli/commands.h"
#include "process/exit_codes.h"
#include "poll/poll_tick.h"
#include "protocol/no_answer.h"
#include "protocol/register_map.h"

namespace ph::cli {

namespace {

using std::chrono::milliseconds;

// A gateway's "no answer" exception is silence of the sensor behind it.
bool GatewaySilence(const Exchange& ex) {
    return !ex.portLost && ex.fault == ReplyFault::Exception && IsGatewayNoAnswer(ex.exceptionCode);
}

bool Answers(const Exchange& ex) {
    return !ex.portLost && !ex.stopped && !GatewaySilence(ex) &&
           (ex.fault == ReplyFault::None || ex.fault == ReplyFault::Exception);
}

}  // namespace

int RunAddress(const Context& c) {
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    const Exchange ex = s.master().ask(Request::AddressQuery, FrameFields{});
    if (ex.fault != ReplyFault::None || ex.portLost || ex.stopped) {
        // Several sensors answer at once and spoil each other's check.
        Say(ex.fault == ReplyFault::Exception ? FaultText(reg::kAddressQueryStation, ex, s.portText())
                                              : "address: none or more than one sensor answered");
        return kExitDevice;
    }
    return s.show({{"address", std::to_string(ex.frame[3]), true}}) ? kExitOk : kExitOutput;
}

int RunSetAddress(const Context& c) {
    const std::string& text = c.options.args[0];
    int target = 0;
    bool ok = !text.empty() && text.size() <= 3;
    for (const char ch : text) {
        ok = ok && ch >= '0' && ch <= '9';
        if (ok) target = target * 10 + (ch - '0');
    }
    if (!ok || target < reg::kMinAddress || target > reg::kMaxNewAddress) {
        Say("set-address: NEW must be 1..35, got '" + text + "'");
        return kExitUsage;
    }
    const int current = c.options.addresses[0];
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    Master& master = s.master();
    // Any byte after the request to NEW means a device is there, even one
    // whose reply came damaged or in the wrong form: only silence for the
    // whole timeout (every try) leaves NEW free.
    const Exchange probe = master.ask(Request::DataQuery, DataQueryFields(target));
    if (probe.stopped) return kExitOk;
    if (probe.portLost) {
        Say("set-address: nothing sent: " + FaultText(target, probe, s.portText()));
        return kExitDevice;
    }
    if (Answers(probe)) {
        Say("set-address: address in use: " + std::to_string(target) + " answers already");
        return kExitDevice;
    }
    if (!GatewaySilence(probe) && (probe.fault != ReplyFault::Timeout || probe.received > 0)) {
        Say("set-address: address in use: " + FaultText(target, probe, s.portText()) + "; nothing sent");
        return kExitDevice;
    }
    FrameFields f;
    f.station = static_cast<std::uint8_t>(current);
    f.newAddress = static_cast<std::uint8_t>(target);
    // Never retried: a change that took effect but whose echo was lost
    // would be sent to an address that no longer exists.
    const Exchange change = master.ask(Request::AddressChange, f, 0, milliseconds(c.options.timeoutMs));
    if (change.fault != ReplyFault::None || change.portLost || change.stopped) {
        Say("set-address: change: " + FaultText(current, change, s.portText()));
        return kExitDevice;
    }
    const Exchange confirm = master.ask(Request::DataQuery, DataQueryFields(target));
    if (confirm.fault != ReplyFault::None || confirm.portLost) {
        Say("set-address: no confirmation at the new address: " + FaultText(target, confirm, s.portText()));
        return kExitDevice;
    }
    return s.show({{"previous", std::to_string(current), true}, {"address", std::to_string(target), true}})
               ? kExitOk
               : kExitOutput;
}

int RunScan(const Context& c) {
    const CliOptions& o = c.options;
    PortSession s(c);
    if (const auto code = s.open()) return *code;
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    int found = 0;
    const int total = o.scanTo - o.scanFrom + 1;
    for (int a = o.scanFrom; a <= o.scanTo && !c.sigpipe.stopRequested(); ++a) {
        if (a == reg::kAddressQueryStation) continue;
        if (tty) std::fprintf(stderr, "\rscan: address %d (%d of %d), %d answering ", a, a - o.scanFrom + 1, total, found);
        else if ((a - o.scanFrom) % 10 == 0) std::fprintf(stderr, "scan: address %d of %d..%d\n", a, o.scanFrom, o.scanTo);
        const auto sent = WallClock::now();
        // The short wait, and no retries: a scan asks many silent addresses.
        const Exchange ex = s.master().ask(Request::DataQuery, DataQueryFields(a), 0, milliseconds(o.scanTimeoutMs));
        if (!Answers(ex)) continue;
        ++found;
        if (!s.out().write(RecordOf(a, c.run, 1, sent, ex))) {
            SayOutputFault(s.out());
            return kExitOutput;
        }
    }
    if (tty) std::fputc('\n', stderr);
    Say("scan: " + std::to_string(found) + " address(es) answered");
    return found > 0 ? kExitOk : kExitDevice;
}

}  // namespace ph::cli
