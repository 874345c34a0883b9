// ports and map: what the machine offers and the COMn links the window
// and this program share.
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>

#include "cli/commands.h"
#include "process/exit_codes.h"
#include "link/core/device_path.h"
#include "link/core/line_url.h"
#include "link/core/settings_folder.h"
#include "link/line/line_factory.h"

namespace ph::cli {

namespace {

constexpr int kComLinks = 16;  // the window offers COM1..COM16
constexpr const char* kById = "/dev/serial/by-id";

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string ByIdName(const std::string& device) {
    DIR* d = ::opendir(kById);
    if (!d) return {};
    std::string found;
    const std::string real = RealPath(device);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = std::string(kById) + "/" + e->d_name;
        if (!real.empty() && RealPath(link) == real) {
            found = link;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The folder of the COMn links: --folder, which must exist (a typing
// error must not scatter links into a new folder), or the settings
// folder, made on demand when create is set. Nothing after a message.
std::optional<std::string> LinkFolder(const Context& c, const char* command, bool create, int& exitCode) {
    if (!c.options.folder.empty()) {
        struct stat st {};
        if (::stat(c.options.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Say(std::string(command) + ": --folder " + c.options.folder +
                " is not an existing folder; make it first (only the default settings folder is created)");
            exitCode = kExitUsage;
            return std::nullopt;
        }
        return c.options.folder;
    }
    const std::string folder = SettingsFolder(c.programDir);
    if (create) {
        const std::string made = EnsureFolder(folder);
        if (!made.empty()) {
            Say(std::string(command) + ": cannot create " + folder + ": " + made);
            exitCode = kExitOutput;
            return std::nullopt;
        }
    }
    return folder;
}

// What map says about a link's target before making it; empty when
// nothing. Every kind of target is judged here: a device path is looked
// at, a URL (scheme://...) is the network's business and is not.
std::string TargetWarning(const std::string& target) {
    if (target.find("://") != std::string::npos) return {};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return {};
    const int e = errno;
    return "map: warning: " + target + " does not exist yet (" + std::strerror(e) +
           "); the link is made all the same, for an adapter still to be plugged in";
}

bool Emit(LineSink& out, const Fields& f) {
    if (out.writeFields(f)) return true;
    SayOutputFault(out);
    return false;
}

}  // namespace

int RunPorts(const Context& c) {
    int code = kExitOk;
    const auto found = LinkFolder(c, "ports", false, code);
    if (!found) return code;
    const std::string& folder = *found;
    auto devices = OpenStdout(c);
    if (!devices) return kExitOutput;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string device = info.systemLocation().toStdString();
        const std::string byId = ByIdName(device);
        if (!Emit(*devices, {{"device", device},
                             {"description", info.description().toStdString()},
                             {"serial", info.serialNumber().toStdString()},
                             {"by_id", byId}})) {
            return kExitOutput;
        }
    }
    // The links are a second table with its own columns.
    auto links = OpenStdout(c);
    if (!links) return kExitOutput;
    for (int n = 1; n <= kComLinks; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const std::string path = ResolveDevicePath(folder, static_cast<std::int16_t>(n));
        const bool fallback = path != folder + "/" + name;
        std::string target = path;
        if (!fallback) {
            char buf[PATH_MAX];
            const ssize_t len = ::readlink(path.c_str(), buf, sizeof buf - 1);
            if (len > 0) target.assign(buf, static_cast<std::size_t>(len));
        }
        if (!Emit(*links, {{"name", name}, {"target", target}, {"fallback", fallback ? "true" : "false", true}})) {
            return kExitOutput;
        }
    }
    return kExitOk;
}

int RunMap(const Context& c) {
    const std::string& name = c.options.args[0];
    const std::string& device = c.options.args[1];
    const auto number = link::ComNumber(name);
    if (!number || *number > kComLinks) {
        Say("map: expected one of the window's ports COM1..COM" + std::to_string(kComLinks) + ", got '" + name + "'");
        return kExitUsage;
    }
    // A network line is written as the link's target text, unresolved:
    // only its form is checked, not whether the device server is there.
    if (LooksLikeLineUrl(device)) {
        const LineUrlParse url = ParseLineUrl(device);
        if (!url.url) {
            Say("map: " + url.error);
            return kExitUsage;
        }
    }
    if (c.options.folder.empty() && ::geteuid() == 0 && std::getenv("SUDO_USER")) {
        Say("map: run through sudo, it would write root's folder; give --folder DIR to say which folder is meant");
        return kExitUsage;
    }
    int code = kExitOk;
    const auto found = LinkFolder(c, "map", true, code);
    if (!found) return code;
    const std::string& folder = *found;
    const std::string link = folder + "/" + name;
    struct stat st {};
    const bool replacing = ::lstat(link.c_str(), &st) == 0;
    if (replacing && !S_ISLNK(st.st_mode)) {
        Say("map: " + link + " exists and is not a link; it is left alone");
        return kExitOutput;
    }
    std::string before;
    if (replacing) {
        char buf[PATH_MAX];
        const ssize_t len = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (len > 0) before.assign(buf, static_cast<std::size_t>(len));
    }
    if (const std::string warning = TargetWarning(device); !warning.empty()) Say(warning);
    // A new link beside the old one, renamed over it: the window never
    // sees the name missing.
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(device.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        Say("map: cannot write " + link + ": " + std::strerror(e));
        return kExitOutput;
    }
    if (replacing) Say("map: replaced " + link + " -> " + before);
    auto out = OpenStdout(c);
    if (!out) return kExitOutput;
    return Emit(*out, {{"name", name}, {"target", device}, {"folder", folder}}) ? kExitOk : kExitOutput;
}

}  // namespace ph::cli
