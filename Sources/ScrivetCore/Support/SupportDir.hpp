#pragma once
// The application's one data folder on this device, "Velmora" under $XDG_DATA_HOME (default
// ~/.local/share), and the one-time copy of a legacy "Scrivet" folder into it.

#include <filesystem>
#include <map>
#include <string>

namespace scrivet::SupportDir {

// The folder that holds the data folders: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (per the XDG base directory rules).
std::filesystem::path applicationSupport(const std::map<std::string, std::string>& environment);

// The data folder inside `applicationSupport`. When it does not exist and the legacy folder does,
// the legacy folder is copied whole to "Velmora.migrating" (removed first) and that is moved into
// place; the legacy folder is never changed. Then the folder is created. Never fails: a folder
// that cannot be made still yields its path.
std::filesystem::path url(const std::filesystem::path& applicationSupport);

// url() over the process environment.
std::filesystem::path url();

} // namespace scrivet::SupportDir
