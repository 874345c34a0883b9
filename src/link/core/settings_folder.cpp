/*
 * Chooses the folder for settings and creates it on request. SettingsFolder asks IsInstalledCopy
 * first and turns to ConfigHome only for an installed program; EnsureFolder is separate, so
 * finding the folder's name never touches the disk beyond looking.
 */
#include "link/core/settings_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ph {

namespace {

constexpr const char* kFolderName = "ph-sensor-tool";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string AccountHome() {
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

bool IsInstalledCopy(const std::string& programDir) {
    for (const char* m : kInstalledMarkers) {
        struct stat st {};
        const std::string marker = programDir + "/" + m;
        if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

std::string ConfigHome() {
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = Env("HOME");
    if (home.empty()) home = AccountHome();
    return home + "/.config";
}

std::string SettingsFolder(const std::string& programDir) {
    if (!IsInstalledCopy(programDir)) return programDir;
    return ConfigHome() + "/" + kFolderName;
}

std::string EnsureFolder(const std::string& folder) {
    struct stat st {};
    // A folder that already exists is accepted as it is, with its permissions unchanged.
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : folder + ": not a folder";
    // Starting at 1 keeps the root slash from giving an empty part. For "/a/b", at 2 makes "/a"
    // and at 4, the end, makes "/a/b".
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return part + ": " + std::strerror(errno);
    }
    // EEXIST above is also what a plain file gives, so the result is checked once more.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return folder + ": not a folder";
    return {};
}

}  // namespace ph
