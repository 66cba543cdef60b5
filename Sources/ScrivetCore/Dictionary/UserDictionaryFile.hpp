#pragma once
// `dictionary.json` in a support folder: loaded at start, replaced atomically on every save. A file
// that cannot be read back is moved aside, never overwritten by the next save.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace scrivet {

class UserDictionaryFile {
public:
    static constexpr std::string_view filename = "dictionary.json";
    // A larger file is not read: it is moved aside like any other that cannot be read.
    static constexpr std::size_t maxFileBytes = 64 * 1024 * 1024;

    explicit UserDictionaryFile(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }

    struct Loaded {
        UserDictionary dictionary;
        // Where an unreadable or undecodable file was moved; nothing when the file loaded or was missing.
        std::optional<std::filesystem::path> movedAside;
    };
    // The stored dictionary; an empty one when the file is missing, or when it could not be read or
    // decoded, in which case the file has been moved aside and the failure logged. What is not a
    // regular file (a folder, a FIFO, a link to a device) is refused unread and its entry moved aside
    // the same way: a link is renamed, never its target. Throws
    // std::system_error only when such a file cannot be moved aside either (then it stays in place,
    // and the caller must not save over it). Temporary files that a save which died left beside the
    // file are removed first.
    Loaded load() const;

    // Encodes and replaces the file atomically (creating the folder). On any failure the previous
    // file stays as it was and the error is thrown: std::invalid_argument when an entry cannot be
    // encoded, std::system_error when the file system refuses.
    void save(const UserDictionary& dictionary) const;

private:
    std::filesystem::path path_;
};

} // namespace scrivet
