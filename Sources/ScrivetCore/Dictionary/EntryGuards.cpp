#include "ScrivetCore/Dictionary/EntryGuards.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"

#include <algorithm>

namespace scrivet {

namespace EntryGuards {

namespace {

bool isAsciiLetter(char32_t cp) { return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z'); }
bool isAsciiDigit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }
bool isJoiner(char c) { return c == '-' || c == '_' || c == '/'; }

// A token whose first scalar is an ASCII letter and whose other scalars pass `rest`. Every accepted
// scalar is ASCII, so testing scalars gives the same answer as testing user-perceived characters:
// a character of several scalars always holds a non-ASCII one.
template <class Rest>
bool letterThen(std::string_view token, Rest rest) {
    const auto scalars = Text::codePoints(token);
    if (scalars.empty() || !isAsciiLetter(scalars.front())) return false;
    return std::all_of(scalars.begin() + 1, scalars.end(), rest);
}

} // namespace

bool isVersionedAnchor(std::string_view token) {
    return letterThen(token, [](char32_t cp) {
        return isAsciiLetter(cp) || isAsciiDigit(cp) || cp == U'+' || cp == U'.' || cp == U'_' || cp == U'-';
    });
}

bool isVersionToken(std::string_view token) {
    if (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
    if (token.empty()) return false;
    bool groupHasDigit = false;
    for (const char c : token) {
        if (c == '.') {
            if (!groupHasDigit) return false;
            groupHasDigit = false;
        } else if (c >= '0' && c <= '9') {
            groupHasDigit = true;
        } else {
            return false;
        }
    }
    return groupHasDigit;
}

bool isVersionedSuffix(std::string_view token) {
    return letterThen(token, [](char32_t cp) { return isAsciiLetter(cp) || cp == U'\'' || cp == U'-'; });
}

std::optional<AnchorVersion> splitBridgedAnchorVersion(std::string_view token) {
    if (Text::graphemeCount(token) < 2) return std::nullopt;
    // Joiners are ASCII and never part of a multi-byte sequence, so bytes serve as positions; a
    // joiner at the first byte is never a split point.
    for (std::size_t i = token.size() - 1; i >= 1; --i) {
        if (!isJoiner(token[i])) continue;
        const auto left = token.substr(0, i);
        const auto right = token.substr(i + 1);
        if (isVersionedAnchor(left) && isVersionToken(right)) return AnchorVersion{std::string(left), std::string(right)};
    }
    return std::nullopt;
}

bool isContextualVersionedWhitespace(std::string_view character) {
    const auto scalars = Text::codePoints(character);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), Text::isWhiteSpace);
}

std::optional<VersionedTriple> versionedTriple(std::string_view text) {
    // Splitting at White_Space scalars instead of at all-White_Space characters gives the same
    // triples: a character that mixes White_Space with other scalars holds a non-ASCII scalar,
    // which fails every token test wherever it lands.
    std::vector<std::string> tokens;
    std::string current;
    for (const char32_t cp : Text::codePoints(text)) {
        if (Text::isWhiteSpace(cp)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
        } else {
            Text::appendCodePoint(current, cp);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));

    if (tokens.size() == 3) {
        if (isVersionedAnchor(tokens[0]) && isVersionToken(tokens[1]) && isVersionedSuffix(tokens[2]))
            return VersionedTriple{tokens[0], tokens[1], tokens[2]};
        return std::nullopt;
    }
    if (tokens.size() == 2 && isVersionedSuffix(tokens[1])) {
        if (auto bridged = splitBridgedAnchorVersion(tokens[0]))
            return VersionedTriple{std::move(bridged->anchor), std::move(bridged->version), tokens[1]};
    }
    return std::nullopt;
}

std::vector<char32_t> edgeTruncationScalars(std::string_view text) {
    const auto scalars = Text::codePoints(Text::lowercased(text));
    auto first = std::find_if_not(scalars.begin(), scalars.end(), Text::isWhiteSpace);
    auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), Text::isWhiteSpace).base();
    if (std::any_of(first, last, Text::isWhiteSpace)) return {};
    return std::vector<char32_t>(first, last);
}

} // namespace EntryGuards

// --- Guard members of DictionaryEntry ---------------------------------------------------------------

bool DictionaryEntry::riskyVersionedPair(std::string_view canonical, std::string_view heardNear) {
    const auto a = EntryGuards::versionedTriple(canonical);
    if (!a) return false;
    const auto b = EntryGuards::versionedTriple(heardNear);
    return b && DictionaryText::equalIgnoringCase(a->anchor, b->anchor) &&
           DictionaryText::equalIgnoringCase(a->version, b->version) &&
           !DictionaryText::equalIgnoringCase(a->suffix, b->suffix);
}

bool DictionaryEntry::isRiskyVersionedAutomaticEntry() const {
    if (provenance != EntryProvenance::learned || pinnedReplacement) return false;
    if (learningPolicy) return true;
    if (!confusions) return false;
    return std::any_of(confusions->begin(), confusions->end(),
                       [&](const Confusion& confusion) { return riskyVersionedPair(canonical, confusion.heard); });
}

DictionaryEntry DictionaryEntry::clampedForContextualVersionedLearning() const {
    DictionaryEntry copy = *this;
    if (isRiskyVersionedAutomaticEntry()) copy.score = std::min(score, Scoring::contextualVersionedMaxScore);
    return copy;
}

bool DictionaryEntry::edgeTruncationPair(std::string_view canonical, std::string_view heard) {
    const auto c = EntryGuards::edgeTruncationScalars(canonical);
    const auto h = EntryGuards::edgeTruncationScalars(heard);
    if (c.empty() || h.empty() || c.size() >= h.size()) return false;
    return std::equal(c.begin(), c.end(), h.begin()) || std::equal(c.rbegin(), c.rend(), h.rbegin());
}

bool DictionaryEntry::isEdgeTruncationQuarantinedEntry() const {
    if (provenance != EntryProvenance::learned || pinnedReplacement || hasEarnedAuthority()) return false;
    if (!confusions) return false;
    return std::any_of(confusions->begin(), confusions->end(),
                       [&](const Confusion& confusion) { return edgeTruncationPair(canonical, confusion.heard); });
}

bool EntryGuards::isWorthLearning(std::string_view term) {
    const std::string t = Text::trimmed(term);
    if (Text::graphemeCount(t) < 2) return false;
    std::vector<std::string> words;
    for (auto& piece : Text::split(t, " "))
        if (!piece.empty()) words.push_back(std::move(piece));
    if (words.size() < 2) return !CommonWords::isCommon(t);
    // A word that is empty once trimmed, or not a common word, makes the phrase worth learning;
    // `isCommon` trims and lower-cases and refuses empty words and words holding a space.
    return std::any_of(words.begin(), words.end(), [](const std::string& word) { return !CommonWords::isCommon(word); });
}

} // namespace scrivet
