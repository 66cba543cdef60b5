#pragma once
// Replacing files so that a crash or a failed step never leaves a torn or empty file behind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace scrivet::AtomicFile {

// Writes `bytes` to `path`: a temporary file beside it, created exclusively with `mode`, written,
// synced, renamed over the target, and the folder synced. When any step fails the temporary file is
// removed, the old file stays as it was, and std::system_error names the step and the path.
void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files that write() left beside `path` when its process died before the
// rename: regular files named `.<name>.tmp-<lowercase UUID>` in the same folder, nothing else (other
// files, other files' temporaries, the target). Returns how many went; failures are ignored. Only the
// single owner of `path` may call it, when it opens the file: a write in flight to the same path
// would lose its temporary (its rename then fails and reports it).
std::size_t removeStaleTemporaries(const std::filesystem::path& path);

// What read() takes at most unless told otherwise.
inline constexpr std::size_t defaultMaxReadBytes = 64 * 1024 * 1024;

// The whole file, or nothing when it does not exist. Symlinks are followed. Other failures throw
// std::system_error without waiting or reading on: std::errc::invalid_argument for what is not a
// regular file (a folder, a FIFO, a device), std::errc::file_too_large for a file of more than
// `maxBytes` bytes (or one that grows past them while it is read), and the system's own error else.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes = defaultMaxReadBytes);

// Syncs a folder so that renames and creations in it survive a crash.
void syncDirectory(const std::filesystem::path& directory);

// Syncs a file's content to permanent storage (opened for writing, synced, closed).
void syncFile(const std::filesystem::path& path);

// Moves an unreadable file aside as `<name>.corrupt-<UTC stamp>` and returns the new path.
std::filesystem::path moveAside(const std::filesystem::path& path);

} // namespace scrivet::AtomicFile
