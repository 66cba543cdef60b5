#pragma once
// The application's user defaults: small named values (texts, Booleans, lists of texts, maps of text to
// text) kept in one JSON object in "$XDG_CONFIG_HOME/scrivet/defaults.json". Every change replaces the
// file atomically before the setter returns, so a value that was set survives a crash.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// Thread safety: every member may be called from any thread. Reads see the latest change; file writes
// are serialized, and a write never replaces the file with an older state than one already written.
class UserDefaults {
public:
    static constexpr std::string_view fileName = "defaults.json";
    // The largest file read.
    static constexpr std::size_t maximumFileBytes = 64 * 1024 * 1024;

    // "$XDG_CONFIG_HOME/scrivet/defaults.json" when that variable holds an absolute path, else
    // "$HOME/.config/scrivet/defaults.json".
    static std::filesystem::path standardFile(const std::map<std::string, std::string>& environment);
    // The process's own defaults file.
    static std::filesystem::path standardFile();

    // Loads `file` (its folder is made when a value is first written). A file that does not hold a
    // JSON object is moved aside and the defaults start empty. A file that cannot be read at all is
    // kept as it is: the defaults then start empty and every change stays in memory only, so the
    // unread file is never overwritten.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The object the file holds; throws ScrivetError decoding for anything else (bounded by the text).
    static nlohmann::json decode(std::string_view bytes);

    const std::filesystem::path& file() const { return file_; }

    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const; // sorted
    // Each typed read gives nothing when the key is missing or holds another type: a list with a
    // non-text element is not a list of texts, a map with a non-text value not a map of texts.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<std::map<std::string, std::string>> stringMap(std::string_view key) const;

    // Each change is applied in memory and then written; the result says whether the file now holds
    // it. A failed write is logged and retried with the next change.
    bool setString(std::string_view key, std::string value);
    bool setBoolean(std::string_view key, bool value);
    bool setStringArray(std::string_view key, const std::vector<std::string>& value);
    bool setStringMap(std::string_view key, const std::map<std::string, std::string>& value);
    // Removes the keys (missing ones are ignored) with one write; no write when none was there.
    bool remove(std::string_view key);
    bool remove(const std::vector<std::string>& keys);

private:
    struct State;
    bool set(std::string_view key, nlohmann::json value);
    bool persist();

    std::filesystem::path file_;
    std::unique_ptr<State> state_;
};

} // namespace scrivet
