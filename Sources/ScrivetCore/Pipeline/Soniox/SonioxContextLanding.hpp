#pragma once
// Which attached context terms landed in the raw transcript, and which of those the user removed
// from the inserted text while keeping the passage recognizable (adverse landings).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SonioxContextLanding {

struct Summary {
    std::int64_t attachedCount = 0;
    std::int64_t landedCount = 0;
    std::vector<std::string> adverseCanonicals; // once per distinct word run, as first given
    bool operator==(const Summary&) const = default;
};

Summary evaluate(const std::vector<std::string>& attachedTerms, std::string_view raw,
                 const std::optional<std::string>& insertedText, const std::optional<std::string>& finalText);

// Words of the text, lower-cased with everything but letters and digits dropped; empty ones left out.
std::vector<std::string> normalizedWords(std::string_view text);
// Whether `run` occurs as a contiguous stretch of `words` (an empty run always does).
bool containsRun(const std::vector<std::string>& run, const std::vector<std::string>& words);

} // namespace scrivet::SonioxContextLanding
