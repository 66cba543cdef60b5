#pragma once
// The form of the store's JSON files ("history.json", "settings.json", "stats.json"): pretty-printed,
// keys sorted, dates in whole seconds UTC (written by each record's JSON form), and their default
// writer, which replaces the file atomically.

#include "ScrivetCore/Support/Json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace scrivet::StoreFiles {

inline constexpr std::string_view dictionaryFile = "dictionary.json";
inline constexpr std::string_view historyFile = "history.json";
inline constexpr std::string_view settingsFile = "settings.json";
inline constexpr std::string_view statsFile = "stats.json";

// The document as the store writes it; throws std::invalid_argument for a non-finite number.
std::string encode(const Json& document);

// The default writer of every store file: the bytes replace the file atomically (old or new file,
// never a torn one). Throws std::system_error.
void writeAtomically(std::string_view data, const std::filesystem::path& file);

} // namespace scrivet::StoreFiles
