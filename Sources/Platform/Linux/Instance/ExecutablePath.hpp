#pragma once
// The executable a process runs, as /proc tells it.

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The path of a /proc/<pid>/exe link's target: the kernel marks an executable replaced or removed since
// the process started with " (deleted)", which is dropped, as the process was started from that path.
std::string executablePathFromProcLink(std::string_view target);

// The executable of process `pid`, symbolic links resolved; absent when it cannot be read (the process
// has ended, or belongs to another user).
std::optional<std::string> executablePathOf(int pid);

// This process's executable; absent when /proc is not mounted.
std::optional<std::string> ownExecutablePath();

} // namespace scrivet
