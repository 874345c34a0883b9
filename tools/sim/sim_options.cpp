/*
 * Turns the argument vector into one Options value, a help or version request, or an error text.
 * ParseOptions walks the arguments once, pairs each option that IsValued knows with the argument
 * after it, and has helpers read and range-check the text. The helpers share one Checker, which
 * keeps the first failure; they still return a value after it, so nothing has to unwind, and the
 * loop stops before the next argument. ParseListenAddress needs no Checker: it returns its
 * complaint as text, to which ParseOptions adds the option's name.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "link/core/host_port.h"

namespace ph::sim {

// The extern declaration in the header must come before this line, since a const pointer at
// namespace scope otherwise has internal linkage. The ranges and defaults in the text are typed by
// hand, so a changed limit in ParseOptions or default in Options has to be repeated here.
const char* const kUsage =
    "usage: ph-sensor-sim [options]\n"
    "  --address N[,M...]   station address (1..249, default 1); a list puts that many\n"
    "                       sensors on the line, each with its own registers and drift\n"
    "  --fixed              no drift: registers keep their values\n"
    "  --drift-ms N         one drift step every N ms (default 500)\n"
    "  --set [ADDR:]REG=VALUE  start register REG (0..31) at VALUE (-32768..65535), on\n"
    "                       every sensor or only the one that starts at ADDR\n"
    "  --mute ADDR:FROM:COUNT  the sensor that starts at ADDR ignores the line (no reply,\n"
    "                       broadcasts unheard) from its FROMth request to its own station\n"
    "                       for COUNT such requests, then answers again; may be repeated\n"
    "  --link DIR/COMn      symlink to the line, removed again on exit; replaces only a\n"
    "                       dangling link or one to a pty, never a file or a real port\n"
    "  --link COMn          the same in the folder where the tool beside this program\n"
    "                       looks for COMn (~/.config/ph-sensor-tool for an installed copy)\n"
    "  --tty PATH           serve an existing tty instead of a new pty\n"
    "  --baud N             line speed set on --tty (default 9600)\n"
    "  --log FILE           append one hex line per request received (valid check, any station;\n"
    "                       a regular file)\n"
    "  --seed N             seed for drift and garbage (default: from the clock)\n"
    "faults (every Nth counts the replies the sensor gives):\n"
    "  --delay-ms N         answer N ms late\n"
    "  --delay-at ADDR:MS   answer station ADDR MS ms later still (a slow sensor; may be repeated)\n"
    "  --pace BAUD          answer after the request's and the reply's wire time at BAUD\n"
    "  --drop-every N       give no reply every Nth time\n"
    "  --garbage-every N    send random bytes before every Nth reply\n"
    "  --corrupt-crc-every N  spoil the check of every Nth reply\n"
    "  --split              write each reply in two pieces with a pause between\n"
    "  --long-reply N       append N extra bytes to every reply\n"
    "  --close-after N      hang up the line after N replies and exit\n"
    "  --ignore-writes      acknowledge parameter writes without keeping them\n"
    "  --busy-every N       answer every Nth time with the exception \"server device busy\"\n"
    "network (beside the line, the same sensors; each may be repeated):\n"
    "  --listen-rtu HOST:PORT  RTU frames over TCP, byte for byte as on the line\n"
    "  --listen-tcp HOST:PORT  MODBUS TCP; a unit that gives no answer gets the exception\n"
    "                       \"gateway target device failed to respond\", as from a device server\n"
    "                       (a host left out is 127.0.0.1; port 0 takes a free one; an IPv6\n"
    "                       address goes in brackets, [::1]:1502; each prints the address it\n"
    "                       bound, e.g. \"listen-tcp: 127.0.0.1:40123\")\n"
    "electrode (a model of the probe, off unless one of these is given; see docs/calibration.md):\n"
    "  --mv-per-count X     the voltage registers' scale in mV per count (0.1)\n"
    "  --slope-percent P    the electrode's slope as a share of Nernst (100)\n"
    "  --offset-mv MV       its voltage at pH 7 (0)\n"
    "  --solution PH        the buffer the probe sits in (7)\n"
    "  --temperature C      that buffer's temperature (25)\n"
    "  --settle-s S         the reading settles toward its value with this time constant (0)\n"
    "  --electrode-file FILE  watched: \"KEY VALUE\" lines (keys as these options without\n"
    "                       their dashes) change the settings while it runs\n"
    "  --help               this list\n"
    "  --version            the program's name and version\n";

namespace {

// Collects the first error; every later check is then moot.
class Checker {
public:
    bool failed() const { return !error.empty(); }
    void fail(std::string what) {
        if (error.empty()) error = std::move(what);
    }

    // Reads the whole text as an integer in min..max, both included. Base 0 lets the prefix choose
    // the notation: 0x1F is 31, 010 is 8. On failure it returns min, so a caller can narrow the
    // result without checking first.
    long number(const std::string& text, long min, long max, const std::string& option) {
        char* end = nullptr;
        // strtol never clears errno, so a value left by an earlier call would make a good number
        // fail.
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 0);
        // An empty text needs its own test: strtol gives 0 for it and leaves end at the
        // terminator, which would pass wherever 0 is in range. The test of *end refuses trailing
        // characters, as in 12x.
        if (errno != 0 || text.empty() || *end != '\0' || v < min || v > max) {
            fail(option + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", got '" + text + "'");
            return min;
        }
        return v;
    }

    // Comma- or colon-separated numbers, each checked on its own.
    std::vector<long> numbers(const std::string& text, char sep, long min, long max, const std::string& option) {
        std::vector<long> out;
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = text.find(sep, at);
            // For the last piece end is npos, and substr clamps the length to the rest of the
            // text. An empty piece, as in 1,,2, is refused by number().
            out.push_back(number(text.substr(at, end - at), min, max, option));
            if (end == std::string::npos) return out;
            at = end + 1;
        }
    }

    std::string error;
};

std::vector<std::uint8_t> Addresses(Checker& c, const std::string& text) {
    std::vector<std::uint8_t> out;
    for (long a : c.numbers(text, ',', kMinAddress, kMaxAddress, "--address")) {
        const auto address = static_cast<std::uint8_t>(a);
        if (std::find(out.begin(), out.end(), address) != out.end())
            c.fail("--address: " + std::to_string(a) + " is given twice");
        out.push_back(address);
    }
    return out;
}

// Splits at the first '=' and looks for a colon only to its left: 3:4=-100 gives address 3,
// register 4 and value 0xFF9C. Without a prefix the address stays 0, meaning every sensor; an
// explicit 0 is refused.
RegisterStart StartValue(Checker& c, const std::string& s) {
    RegisterStart r;
    const auto eq = s.find('=');
    if (eq == std::string::npos) {
        c.fail("--set: expected [ADDR:]REG=VALUE, got '" + s + "'");
        return r;
    }
    std::string reg = s.substr(0, eq);
    const auto colon = reg.find(':');
    if (colon != std::string::npos) {
        r.address = static_cast<int>(c.number(reg.substr(0, colon), kMinAddress, kMaxAddress, "--set"));
        reg = reg.substr(colon + 1);
    }
    r.reg = static_cast<int>(c.number(reg, 0, kRegisterCount - 1, "--set"));
    // The range covers both signed and unsigned 16-bit notation, and the mask maps them to the
    // same register bits: -1 and 65535 are both stored as 0xFFFF.
    r.value = static_cast<std::uint16_t>(c.number(s.substr(eq + 1), -32768, 65535, "--set") & 0xFFFF);
    return r;
}

Mute MuteSpan(Checker& c, const std::string& s) {
    const std::vector<long> n = c.numbers(s, ':', 1, 1000000000, "--mute");
    // All three numbers share one range, so the station's upper limit needs its own test: 250:1:5
    // passes numbers() and is refused here.
    if (n.size() != 3 || n[0] > kMaxAddress) {
        c.fail("--mute: expected ADDR:FROM:COUNT, got '" + s + "'");
        return {};
    }
    return {static_cast<std::uint8_t>(n[0]), n[1], n[2]};
}

// Decides whether ParseOptions consumes the next argument. The list must match the branches there:
// a valued option left out here would reach its branch with an empty text, and its value would
// then be read as an option.
bool IsValued(const std::string& a) {
    static const char* const kValued[] = {
        "--address",  "--set",           "--mute",         "--link",          "--tty",         "--baud",
        "--log",      "--seed",          "--delay-ms",     "--delay-at",      "--drift-ms",      "--pace",        "--drop-every",
        "--garbage-every", "--corrupt-crc-every", "--busy-every", "--long-reply", "--close-after",
        "--listen-rtu", "--listen-tcp", "--mv-per-count", "--slope-percent", "--offset-mv", "--solution",
        "--temperature", "--settle-s", "--electrode-file",
    };
    return std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued);
}

}  // namespace

std::string ParseListenAddress(const std::string& text, ListenAddress& out) {
    const std::string expected = "expected HOST:PORT, [IPV6]:PORT or PORT, got '" + text + "'";
    const ph::link::HostPort split = ph::link::SplitHostPort(text);
    // Brackets need both a host inside and a port after them. Without this test a bracketed host
    // alone would be taken below for a port number, and an empty pair would become the loopback.
    if (split.fault == ph::link::HostPort::Fault::Malformed || (split.bracketed && (!split.hasPort || split.host.empty())))
        return expected;
    if (split.fault == ph::link::HostPort::Fault::UnbracketedIpv6)
        return "an IPv6 address goes in brackets, [ADDRESS]:PORT, got '" + text + "'";
    // A lone number is the port; a host left out is the loopback.
    const std::string host = split.hasPort && !split.host.empty() ? split.host : "127.0.0.1";
    const std::string port = split.hasPort ? split.port : text;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(port.c_str(), &end, 10);
    // Signs are refused by character because strtol accepts them: +80 and -0 would otherwise pass
    // the range test. Base 10 reads 0100 as 100, where number() would read 64.
    if (port.empty() || *end != '\0' || errno != 0 || n < 0 || n > 65535 || port[0] == '-' || port[0] == '+')
        return port.empty() ? expected : "the port is a number from 0 to 65535, got '" + port + "'";
    // Written only after every check has passed, so out is unchanged on failure.
    out.host = host;
    out.port = static_cast<std::uint16_t>(n);
    return {};
}

// Options apply from left to right: a repeated single value replaces the earlier one, while --set,
// --mute and the listeners accumulate.
ParsedOptions ParseOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    Checker c;
    for (int i = 1; i < argc && !c.failed(); ++i) {
        const std::string a = argv[i];
        static const char* const kFlags[] = {"--help", "-h", "--version", "--fixed", "--ignore-writes", "--split"};
        const bool flag = std::find(std::begin(kFlags), std::end(kFlags), a) != std::end(kFlags);
        std::string v;
        if (!flag && IsValued(a)) {
            if (i + 1 >= argc) {
                c.fail(a + " needs a value");
                break;
            }
            // The next argument is taken whatever it looks like, which --offset-mv -5 needs; by
            // the same rule --link --fixed names the link "--fixed".
            v = argv[++i];
        }
        if (a == "--help" || a == "-h") {
            // Arguments further right stay unread, so --help --bogus asks for help, while --bogus
            // --help has already stopped on the error.
            parsed.help = true;
            return parsed;
        } else if (a == "--version") {
            parsed.version = true;
            return parsed;
        } else if (a == "--fixed") o.fixed = true;
        else if (a == "--ignore-writes") o.ignoreWrites = true;
        else if (a == "--split") o.split = true;
        else if (a == "--address") o.addresses = Addresses(c, v);
        else if (a == "--set") o.sets.push_back(StartValue(c, v));
        else if (a == "--mute") o.mutes.push_back(MuteSpan(c, v));
        else if (a == "--link") o.link = v;
        else if (a == "--tty") o.tty = v;
        else if (a == "--baud") o.baud = c.number(v, 50, 4000000, a);
        else if (a == "--log") o.log = v;
        else if (a == "--seed") o.seed = static_cast<std::uint32_t>(c.number(v, 0, 0xFFFFFFFFL, a));
        else if (a == "--delay-ms") o.delayMs = c.number(v, 0, 600000, a);
        else if (a == "--delay-at") {
            const std::vector<long> n = c.numbers(v, ':', 0, 600000, a);
            // Station and delay were read with the same range, 0..600000, so the station is
            // narrowed here: 300:50 gets this far and is refused. Testing the size first also
            // covers a text without a colon.
            if (n.size() != 2 || n[0] < kMinAddress || n[0] > kMaxAddress) {
                c.fail("--delay-at: expected ADDR:MS, got '" + v + "'");
            } else {
                o.delayAt[static_cast<std::uint8_t>(n[0])] = n[1];
            }
        } else if (a == "--drift-ms") o.driftMs = c.number(v, 1, 600000, a);
        else if (a == "--pace") o.pace = c.number(v, 50, 4000000, a);
        else if (a == "--drop-every") o.dropEvery = c.number(v, 1, 1000000, a);
        else if (a == "--garbage-every") o.garbageEvery = c.number(v, 1, 1000000, a);
        else if (a == "--corrupt-crc-every") o.corruptEvery = c.number(v, 1, 1000000, a);
        else if (a == "--busy-every") o.busyEvery = c.number(v, 1, 1000000, a);
        else if (a == "--long-reply") o.longReply = c.number(v, 0, 4096, a);
        else if (a == "--close-after") o.closeAfter = c.number(v, 1, 1000000000, a);
        else if (a == "--listen-rtu" || a == "--listen-tcp") {
            ListenAddress l;
            if (const std::string e = ParseListenAddress(v, l); !e.empty()) c.fail(a + ": " + e);
            (a == "--listen-rtu" ? o.listenRtu : o.listenTcp).push_back(l);
        } else if (a == "--electrode-file") {
            o.electrode = true;
            o.electrodeFile = v;
        } else if (a == "--mv-per-count" || a == "--slope-percent" || a == "--offset-mv" || a == "--solution" ||
                   a == "--temperature" || a == "--settle-s") {
            o.electrode = true;
            // Dropping the dashes turns --offset-mv 5 into "offset-mv 5", the KEY VALUE form the
            // usage text gives for the electrode file. Each call gets the same electrodeSettings,
            // so several options build on one another.
            const std::string e = ReadElectrodeText(a.substr(2) + " " + v, o.electrodeSettings);
            if (!e.empty()) c.fail(a + ": expected a number in range, got '" + v + "'");
        } else c.fail("unknown option '" + a + "'\n" + kUsage);
    }
    // Empty when nothing failed. After a failure the options hold what was parsed up to then,
    // fallback values included, so a caller has to look at error before using them.
    parsed.error = c.error;
    return parsed;
}

}  // namespace ph::sim
