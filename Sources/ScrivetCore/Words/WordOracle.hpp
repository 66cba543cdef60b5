#pragma once
// Is this token a real English word? Answers from one process-wide list, "english_words.txt" in
// the resource bundle "ScrivetCore_ScrivetCore.bundle", loaded once on first use. Without the
// list the oracle fails open: every token counts as real.

#include "ScrivetCore/Words/WordSet.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::WordOracle {

inline constexpr std::string_view bundleName = "ScrivetCore_ScrivetCore.bundle";
inline constexpr std::string_view resourceFileName = "english_words.txt";
// The number of entries the list is sized for.
inline constexpr std::size_t expectedWordCount = 250'000;

// The process-wide list, or nullptr when it could not be loaded. Loaded once (thread-safe).
const WordSet* words();
// Whether the process-wide list loaded.
bool isAvailable();
// Whether `token` is a real English word according to the process-wide list.
bool isRealWord(std::string_view token);

// Lower-cases `token` and strips symbols and punctuation (except "'" and "-") from both ends.
std::string normalized(std::string_view token);

// The same decision over a given list; a null list means the list is absent.
bool isRealWord(std::string_view token, const WordSet* words);

// The folders searched for the bundle, in order: the install's data folder (<exe>/../share/scrivet)
// and the executable's own folder.
std::vector<std::filesystem::path> candidateDirectories();
// The first "<candidate>/ScrivetCore_ScrivetCore.bundle/english_words.txt" that exists.
std::optional<std::filesystem::path> locateResource(const std::vector<std::filesystem::path>& candidates);
// Reads a list file: one entry per line, taken as it stands apart from a line-ending carriage
// return; empty lines are skipped. Nothing when the file is missing, unreadable or not UTF-8.
std::optional<WordSet> loadList(const std::filesystem::path& file);
// Locates the list among `candidates` and reads it.
std::optional<WordSet> load(const std::vector<std::filesystem::path>& candidates);

} // namespace scrivet::WordOracle
