#pragma once
// The XDG autostart entry that starts the application at login: writing it, and reading one back. The
// file sits in the user's configuration where the user, the session's settings or another program may
// change or damage it, so reading is bounded and takes nothing on trust.

#include "Platform/LoginItem/LoginItem.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AutostartEntry {

// The most bytes of an entry that are read; a longer file is no entry of ours.
inline constexpr std::size_t maxBytes = 64 * 1024;

// The entry's file name in the autostart folder.
inline constexpr const char* fileName = "scrivet.desktop";

// The entry's path: "autostart/scrivet.desktop" under $XDG_CONFIG_HOME when that is an absolute path,
// else under <home>/.config. Absent without either.
std::optional<std::string> path(const char* xdgConfigHome, const char* home);

// The keys of the file's "Desktop Entry" group (locale variants left out), their string escapes
// decoded. Absent when the bytes are not a well-formed entry: no such group first, a NUL byte, a line
// that is neither a comment, a group header nor a key, or a key given twice.
std::optional<std::map<std::string, std::string>> readKeys(std::string_view bytes);

// The arguments of an Exec value (string escapes already decoded): quoting resolved, "%%" made "%",
// field codes ("%u", "%F", ...) left out. Absent when the quoting is broken or a lone "%" remains.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

// The entry that starts `executable` with the login launch's marker. Absent when the path cannot be
// written into an entry (a control character).
std::optional<std::string> render(std::string_view executable);

// What an entry's bytes mean for `executable`: requiresApproval when the user turned it off ("Hidden"
// or "X-GNOME-Autostart-enabled=false"), enabled when it starts exactly `executable` with the marker,
// notFound for anything else (damaged, another program, no marker).
LoginItemStatus status(std::string_view bytes, std::string_view executable);

} // namespace scrivet::AutostartEntry
