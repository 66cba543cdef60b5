/*
 * Finds what the recognizer heard in place of a known term by comparing raw and cleaned text. For
 * each enforced term that the cleaned text holds and the raw text lacks, the words around it are
 * located in the raw text, and the raw words between them become the heard span. That span is
 * trimmed towards the term's sound, passed through a chain of filters and recorded as a confusion.
 * A call records at most two terms, so the order in which candidates are visited decides which
 * ones win.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace scrivet {

namespace {

constexpr std::size_t maxMinedPerCall = 2;
constexpr std::size_t minCanonicalCharacters = 3;
constexpr std::size_t maxCanonicalTokens = 4;
constexpr std::size_t occurrencesTried = 3;
constexpr std::size_t contextTokens = 3;
constexpr std::size_t maxSpanTokens = 7;
constexpr std::size_t minHeardScalars = 3;
constexpr std::size_t maxHeardScalars = 40;
constexpr std::size_t maxHeardTokens = 4;
constexpr double maxMinedDistance = 0.65;

std::vector<std::string> lowered(std::vector<std::string> tokens) {
    for (auto& token : tokens) token = Text::lowercased(token);
    return tokens;
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty()) out += ' ';
        out += token;
    }
    return out;
}

bool isContentToken(const std::string& token) { return !CommonWords::isCommonOrContraction(token); }

bool hasContent(const std::vector<std::string>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), isContentToken);
}

double phoneticDistance(std::string_view a, std::string_view b) { return TermDistance::normalizedPhoneticDistance(a, b); }

// The caller must make sure that the needle fits at `at`, as the comparison does not check the
// haystack's end. Both loops that use it bound their index this way.
bool equalTokens(const std::vector<std::string>& haystack, std::size_t at, const std::vector<std::string>& needle) {
    return std::equal(needle.begin(), needle.end(), haystack.begin() + std::ptrdiff_t(at));
}

// The start (from `from`) where `list` occurs in `raw` whose relative position is closest to
// `position`; the lowest such start on a tie.
std::optional<std::size_t> bestMatch(const std::vector<std::string>& list, const std::vector<std::string>& raw,
                                     std::size_t from, double position) {
    if (list.empty() || raw.size() < list.size()) return std::nullopt;
    const double rawLength = double(std::max<std::size_t>(raw.size(), 1));
    std::optional<std::size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = from; i + list.size() <= raw.size(); ++i) {
        if (!equalTokens(raw, i, list)) continue;
        // Positions are compared as fractions because the two texts can differ in length. In a raw
        // text of 10 tokens with matches at 2 and 7, a position of 0.6 gives distances of 0.4 and
        // 0.1, so 7 is chosen.
        const double distance = std::abs(double(i) / rawLength - position);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// Overlapping matches are counted too, since the start moves on by one token each time. An empty
// needle or a limit of zero gives no starts.
std::vector<std::size_t> LearningEngine::occurrences(const std::vector<std::string>& needle,
                                                     const std::vector<std::string>& haystack, std::size_t limit) {
    std::vector<std::size_t> starts;
    if (needle.empty() || haystack.size() < needle.size() || limit < 1) return starts;
    for (std::size_t i = 0; i + needle.size() <= haystack.size() && starts.size() < limit; ++i)
        if (equalTokens(haystack, i, needle)) starts.push_back(i);
    return starts;
}

// Takes up to three tokens on each side of the term as anchors and returns the raw tokens between
// them. With "please call kowalski about lunch now" cleaned from "please call co wall ski about
// lunch now", the left anchor ends at 2 and the right one starts at 5, so the span is "co wall
// ski". The tokens come back in their raw case, which works because both raw lists share the same
// indexes.
std::optional<std::vector<std::string>> LearningEngine::alignedHeardSpan(std::size_t canonicalAt, std::size_t length,
                                                                         const std::vector<std::string>& cleaned,
                                                                         const std::vector<std::string>& rawLower,
                                                                         const std::vector<std::string>& rawTokens) {
    // The length is compared with what remains after `canonicalAt`, not added to it, so a huge
    // length cannot wrap around.
    if (canonicalAt > cleaned.size() || length > cleaned.size() - canonicalAt || rawTokens.size() != rawLower.size())
        return std::nullopt;
    const auto leftBegin = cleaned.begin() + std::ptrdiff_t(canonicalAt - std::min(canonicalAt, contextTokens));
    const std::vector<std::string> left(leftBegin, cleaned.begin() + std::ptrdiff_t(canonicalAt));
    const std::size_t rightStart = canonicalAt + length;
    const std::size_t rightEnd = std::min(rightStart + contextTokens, cleaned.size());
    const std::vector<std::string> right(cleaned.begin() + std::ptrdiff_t(rightStart),
                                         cleaned.begin() + std::ptrdiff_t(rightEnd));
    const double position = double(canonicalAt) / double(std::max<std::size_t>(cleaned.size(), 1));

    std::size_t start = 0;
    if (!left.empty()) {
        std::optional<std::size_t> anchored;
        // Tries the longest context first and drops the token farthest from the term each time, so
        // the immediate neighbour is the last one left. A longer match is stronger evidence of the
        // right place.
        for (std::size_t drop = 0; drop < left.size() && !anchored; ++drop) {
            const std::vector<std::string> suffix(left.begin() + std::ptrdiff_t(drop), left.end());
            if (auto at = bestMatch(suffix, rawLower, 0, position)) anchored = *at + suffix.size();
        }
        // Context that cannot be found gives no span. Only a term at the very start of the cleaned
        // text, with no left context, may begin at raw token 0.
        if (!anchored) return std::nullopt;
        start = *anchored;
    }
    std::size_t end = rawLower.size();
    if (!right.empty()) {
        std::optional<std::size_t> anchored;
        // Shortens from the far end as well. The search begins at `start`, so the right anchor
        // cannot fall before the left one.
        for (std::size_t keep = right.size(); keep >= 1 && !anchored; --keep) {
            const std::vector<std::string> prefix(right.begin(), right.begin() + std::ptrdiff_t(keep));
            anchored = bestMatch(prefix, rawLower, start, position);
        }
        if (!anchored) return std::nullopt;
        end = *anchored;
    }
    // Equal ends mean the raw text has nothing between the anchors, so there is no heard form.
    // More than seven tokens is too wide to stand for one term.
    if (end <= start || end - start > maxSpanTokens) return std::nullopt;
    return std::vector<std::string>(rawTokens.begin() + std::ptrdiff_t(start), rawTokens.begin() + std::ptrdiff_t(end));
}

// Greedily removes one token at a time from either end while that brings the text closer in sound
// to the term. The floor is the term's own token count, so a four-token span for a two-token term
// loses at most two. Returns nothing when both ends would help and the choice is ambiguous.
std::optional<std::vector<std::string>> LearningEngine::minedGrain(const std::vector<std::string>& span,
                                                                   std::string_view canonical, std::size_t floor) {
    auto grain = span;
    const std::size_t minimum = std::max<std::size_t>(floor, 1);
    // The distance must fall strictly, so a tie ends the trimming. A candidate must also keep
    // three scalars and one word that is not common, or trimming could leave mere filler.
    const auto improves = [&](const std::vector<std::string>& candidate, double current) {
        const auto text = joined(candidate);
        return Text::scalarCount(text) >= minHeardScalars && hasContent(candidate) &&
               phoneticDistance(text, canonical) < current;
    };
    for (std::size_t round = 0; round < span.size() && grain.size() > minimum; ++round) {
        const double current = phoneticDistance(joined(grain), canonical);
        // The loop condition keeps at least two tokens here, so neither copy can be empty.
        const std::vector<std::string> withoutFirst(grain.begin() + 1, grain.end());
        const std::vector<std::string> withoutLast(grain.begin(), grain.end() - 1);
        const bool firstHelps = improves(withoutFirst, current);
        const bool lastHelps = improves(withoutLast, current);
        if (firstHelps && lastHelps) {
            // The two shorter lists match only when every token is the same, as in "foo foo", and
            // then it does not matter which end goes.
            const bool same = std::equal(withoutFirst.begin(), withoutFirst.end(), withoutLast.begin(),
                                         [](const std::string& a, const std::string& b) { return Text::equalsIgnoringCase(a, b); });
            if (!same) return std::nullopt;
            grain = withoutFirst;
        } else if (firstHelps) {
            grain = withoutFirst;
        } else if (lastHelps) {
            grain = withoutLast;
        } else {
            break;
        }
    }
    return grain;
}

std::vector<std::string> LearningEngine::mineCleanupConfusions(std::string_view raw, std::string_view cleaned,
                                                               UserDictionary& dict,
                                                               const std::vector<std::string>& excluding,
                                                               const std::optional<std::string>& confirmedIn, Date now) {
    std::vector<std::string> mined;
    const auto rawTokens = Tokenizer::words(raw);
    const auto rawLower = lowered(rawTokens);
    const auto cleanedLower = lowered(Tokenizer::words(cleaned));
    if (rawTokens.empty() || cleanedLower.empty()) return mined;
    std::unordered_set<std::string> excluded;
    for (const auto& term : excluding) excluded.insert(Text::lowercased(term));
    // These are views into `cleanedLower`, which must stay alive and unchanged while the set is
    // used.
    const std::unordered_set<std::string_view> cleanedWords(cleanedLower.begin(), cleanedLower.end());
    const std::optional<WholeWordSearch> confirmed =
        confirmedIn ? std::optional<WholeWordSearch>(std::in_place, *confirmedIn) : std::nullopt;

    // Every test before an entry's record is free of effects, so the entries are first narrowed by
    // the cheap ones (a term the cleaned text does not hold has nothing to mine) and only those left
    // are put in visiting order: ascending by the lower-cased canonical form's scalars (normalized;
    // UTF-8 bytes order as their scalars do), ties in `all` order.
    struct Candidate {
        std::string key;
        const DictionaryEntry* entry;
        std::vector<std::string> tokens;
    };
    // The candidates hold pointers into this list, so it has to outlive them.
    const auto all = dict.allShared();
    std::vector<Candidate> candidates;
    for (const auto& entry : *all) {
        if (!entry.isEnforced()) continue;
        auto lowerCanonical = Text::lowercased(entry.canonical);
        auto tokens = Tokenizer::words(lowerCanonical);
        // Looking up just the first token is a cheap screen; the whole token sequence is searched
        // for later.
        if (tokens.empty() || tokens.size() > maxCanonicalTokens || !cleanedWords.contains(tokens.front())) continue;
        if (Text::graphemeCount(entry.canonical) < minCanonicalCharacters || excluded.contains(lowerCanonical)) continue;
        candidates.push_back({Text::nfc(lowerCanonical), &entry, std::move(tokens)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

    for (const auto& [key, entryPointer, canonicalTokens] : candidates) {
        // Checked before each candidate, so once two terms are recorded the rest are left for
        // later calls.
        if (mined.size() >= maxMinedPerCall) break;
        const DictionaryEntry& entry = *entryPointer;
        // When a confirming text is given, the term must also stand in it as a whole word; without
        // one this test is skipped.
        if (confirmed && !confirmed->contains(entry.canonical)) continue;
        // A raw text that already holds the term shows no mishearing to learn from.
        if (!occurrences(canonicalTokens, rawLower, 1).empty()) continue;

        // Tries up to three places where the term stands. The first one that passes every filter
        // is recorded and ends the work on this entry.
        for (const auto at : occurrences(canonicalTokens, cleanedLower, occurrencesTried)) {
            const auto span = alignedHeardSpan(at, canonicalTokens.size(), cleanedLower, rawLower, rawTokens);
            if (!span) continue;
            const auto grain = minedGrain(*span, entry.canonical, canonicalTokens.size());
            if (!grain) continue;
            const auto heard = joined(*grain);
            const auto scalars = Text::scalarCount(heard);
            // An aligned span may have seven tokens but a heard form only four, so a wider span
            // survives only if trimming shortened it enough. The scalar count includes the joining
            // spaces.
            if (scalars < minHeardScalars || scalars > maxHeardScalars || grain->empty() || grain->size() > maxHeardTokens)
                continue;
            if (Text::equalsIgnoringCase(heard, entry.canonical)) continue;
            if (!hasContent(*grain)) continue;
            if (std::any_of(entry.variants.begin(), entry.variants.end(),
                            [&](const std::string& variant) { return Text::equalsIgnoringCase(variant, heard); }))
                continue;
            // A heard form that is a dictionary term in its own right may have been meant, so it
            // is not recorded as a mishearing of another.
            if (dict[EntryID::forTerm(heard)]) continue;
            if (phoneticDistance(heard, entry.canonical) > maxMinedDistance) continue;
            // Copied before the update, so the name reported afterwards does not depend on the
            // entry being read again.
            const auto canonical = entry.canonical;
            dict.update(entry.id(), [&](DictionaryEntry& stored) {
                stored.recordConfusion(heard, now);
                promoteFarConfusionIfWarranted(stored, heard);
            });
            mined.push_back(canonical);
            break;
        }
    }
    return mined;
}

} // namespace scrivet
