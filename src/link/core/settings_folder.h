#pragma once

#include <string>

namespace ph {

// The install step leaves this file under the prefix. Looked up relative
// to the program's own folder, it tells an installed copy from a build
// tree or a program file copied alone into some folder, wherever the
// installed tree sits (a DESTDIR staging, a moved prefix). Whether the
// program's folder is writable says nothing: root can write anywhere.
// Each package of the project leaves its own (two packages may not hold
// one file), so any one of them installed marks the tree.
constexpr const char* kInstalledMarkers[] = {
    "../share/ph-sensor-tool/installed",
    "../share/ph-sensor-cli/installed",
    "../share/ph-sensor-sim/installed",
};

// True when the program in programDir was placed by the install step.
bool IsInstalledCopy(const std::string& programDir);

// The folder that holds comm.set and the COMn links, for every program of
// the project. A build tree or a portable copy keeps them beside the
// program; an installed copy in the operator's own
// $XDG_CONFIG_HOME/ph-sensor-tool (~/.config/ph-sensor-tool by default).
// The folder may not exist yet: the first save creates it.
std::string SettingsFolder(const std::string& programDir);

// The operator's configuration home: $XDG_CONFIG_HOME when it is an
// absolute path (the XDG rule; a relative one is ignored), else
// $HOME/.config, else the home folder of the account.
std::string ConfigHome();

// Creates the folder and any missing parents, private to the operator
// (0700), as the XDG rule asks. Empty on success, else the system's reason.
std::string EnsureFolder(const std::string& folder);

}  // namespace ph
