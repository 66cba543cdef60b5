#pragma once
// The takes' WAV recordings: one file per take in the folder "history" of the store's data folder,
// named by the take id in upper case plus ".wav". Rows refer to a recording by that file name only.

#include "ScrivetCore/Support/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace scrivet {

// Names read back from history rows go through here before they touch the disk: a plain file name
// has no path separator, no NUL, and is neither empty, "." nor "..", so a damaged row can never reach
// outside the archive folder.
bool isPlainFileName(std::string_view name);

class AudioArchive {
public:
    // The folder "history" of `baseDir`, created with its parents; a failure is ignored (later
    // writes then fail).
    explicit AudioArchive(const std::filesystem::path& baseDir);

    const std::filesystem::path& dir() const { return dir_; }

    // Writes the WAV bytes atomically as "<ID>.wav" (replacing a file of that name) and returns the
    // file name. Throws std::system_error when the write fails.
    std::string save(std::string_view wav, const Uuid& id) const;

    // The location of a file name inside the folder; nothing for a name that is not a plain file name.
    std::optional<std::filesystem::path> url(std::string_view relPath) const;

    // False for no name, an empty or not plain name; else whether a file is there.
    bool exists(const std::optional<std::string>& relPath) const;

    // Removes the file; no name, an empty or not plain name, or a failure does nothing.
    void remove(const std::optional<std::string>& relPath) const;

    // Removes every ".wav" file of the folder (not descending) whose name is not in `keep`. Other
    // files stay; a folder that cannot be listed or a failed removal is ignored.
    void reconcile(const std::set<std::string>& keep) const;

    // Seconds of canonical 16-bit mono WAV bytes: (size − 44, at least 0) / 2 samples over the rate;
    // 0 for a rate of 0 or less. The header is not read.
    static double durationOf(std::string_view wav, int sampleRate);

private:
    std::filesystem::path dir_;
};

// Removes the files of `dir` (not descending) with extension `extension` (".wav", ".m4a") whose name
// is not in `keep`; failures are ignored.
void removeUnkeptFiles(const std::filesystem::path& dir, std::string_view extension, const std::set<std::string>& keep);

} // namespace scrivet
