#pragma once
// The token tests behind the dictionary's guards against risky automatic learning: versioned names
// (anchor, version, suffix word) and edge truncations. DictionaryEntry's guard members use them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::EntryGuards {

// Whether a term may become (or stay) a learned entry: at least 2 characters, and not a single
// common word or a phrase made only of common words.
bool isWorthLearning(std::string_view term);

struct VersionedTriple {
    std::string anchor;
    std::string version;
    std::string suffix;
    bool operator==(const VersionedTriple&) const = default;
};

struct AnchorVersion {
    std::string anchor;
    std::string version;
    bool operator==(const AnchorVersion&) const = default;
};

// "Atlas 2 Pro" or "atlas-2 pro"; nothing for any other shape.
std::optional<VersionedTriple> versionedTriple(std::string_view text);
// A letter, then letters, digits and + . _ - (ASCII only).
bool isVersionedAnchor(std::string_view token);
// An optional v or V, then dot-separated groups of digits.
bool isVersionToken(std::string_view token);
// A letter, then letters, apostrophes and hyphens (ASCII only).
bool isVersionedSuffix(std::string_view token);
// An anchor and a version joined by - _ or /, split at the rightmost joiner that works.
std::optional<AnchorVersion> splitBridgedAnchorVersion(std::string_view token);
// A character all of whose scalars are Unicode White_Space.
bool isContextualVersionedWhitespace(std::string_view character);
// Lower-cased scalars without surrounding White_Space; empty when White_Space remains inside.
std::vector<char32_t> edgeTruncationScalars(std::string_view text);

} // namespace scrivet::EntryGuards
