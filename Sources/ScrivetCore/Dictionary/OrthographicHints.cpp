// Clean-up hints for languages other than English: trusted terms whose written form occurs in the
// transcript, or nearly (a small relative edit distance), instead of phonetic matching.

#include "ScrivetCore/Dictionary/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Dictionary/TermDistance.hpp"
#include "ScrivetCore/Dictionary/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

// The largest relative edit distance that still counts as the same written form.
constexpr double tolerance = 0.34;
// Keeps the span set linear in the length of the draft: at most 8 spans start at each character,
// or 4 at each word.
constexpr std::size_t maxCjkSpanCharacters = 8;
constexpr std::size_t maxSpanWords = 4;

// A hint ready to be returned, with the keys it is ranked by. Coverage is the share of the
// canonical form's length that a matching form reaches, from 0 to 1.
struct OrthoMatch {
    CleanupHint hint;
    bool exact = false;
    double distance = 0;
    double coverage = 0;
    std::string canonical;
};

// Whether spans of `spanLength` characters can be within the tolerance of a form of `formLength`.
bool comparableLengths(std::size_t spanLength, std::size_t formLength) {
    // Subtracts the smaller from the larger, since the lengths are unsigned and would wrap around.
    // At least this many edits separate two texts of these lengths, so a failed check rules a pair
    // out: 4 against 6 passes (2 <= floor(2.04)), 3 against 5 does not (2 > floor(1.7)).
    const auto difference = spanLength > formLength ? spanLength - formLength : formLength - spanLength;
    const auto longest = std::max(spanLength, formLength);
    return static_cast<double>(difference) <= std::floor(static_cast<double>(longest) * tolerance);
}

} // namespace

// Spaces and punctuation drop out, so spellings that differ only in them, in case or in
// composition become the same text: "Node.js 2" gives "nodejs2".
std::string DictionaryApplier::orthoNormalize(std::string_view text) {
    const auto lowered = Text::lowercased(Text::nfc(text));
    std::string out;
    out.reserve(lowered.size());
    for (const auto character : Text::graphemes(lowered))
        if (isLetterOrNumber(character)) out += character;
    return out;
}

// Collects the distinct normalized pieces of the draft that a form is compared with: runs of
// characters when `cjk` is set, otherwise runs of neighbouring words. The order of the result is
// unspecified.
std::vector<std::string> DictionaryApplier::orthoSpans(std::string_view draft, bool cjk) {
    std::unordered_set<std::string> spans;
    if (cjk) {
        const auto normalized = orthoNormalize(draft);
        const auto characters = Text::graphemes(normalized);
        const auto longest = std::min(characters.size(), maxCjkSpanCharacters);
        for (std::size_t start = 0; start < characters.size(); ++start) {
            // Grows by one character per step, so "abc" gives a, ab, abc, then b, bc, then c.
            std::string span;
            for (std::size_t length = 1; length <= longest && start + length <= characters.size(); ++length) {
                span += characters[start + length - 1];
                spans.insert(span);
            }
        }
    } else {
        const auto words = Tokenizer::words(draft);
        for (std::size_t start = 0; start < words.size(); ++start) {
            for (std::size_t length = 1; length <= maxSpanWords && start + length <= words.size(); ++length) {
                auto span = orthoNormalize(joinedWords(words, start, length));
                if (!span.empty()) spans.insert(std::move(span));
            }
        }
    }
    return {spans.begin(), spans.end()};
}

// Scores each enforced entry by its best form, canonical or variant: a form found inside the
// normalized draft is exact, any other is measured against the draft's spans. Entries within the
// tolerance are ranked and cut to the hint limit.
std::vector<CleanupHint> DictionaryApplier::orthographicCandidateHints(std::string_view draft,
                                                                       const UserDictionary& dict, bool cjk) const {
    const auto normalizedDraft = orthoNormalize(draft);
    if (normalizedDraft.empty()) return {};
    // Kept in a local for the whole call: `eligible` points into it, and the views in `forms`
    // refer to its strings.
    const auto entries = dict.all();
    std::vector<const DictionaryEntry*> eligible;
    for (const auto& entry : entries)
        if (entry.isEnforced()) eligible.push_back(&entry);
    if (eligible.empty()) return {};
    // Spans by character count, so that a form meets only spans of a comparable length, each with
    // its character counts, so that most far spans are told apart without an edit distance.
    struct Span {
        std::string text;
        TermDistance::CharacterCounts counts;
        bool ascii = false;
    };
    std::map<std::size_t, std::vector<Span>> byLength;
    for (auto& span : orthoSpans(draft, cjk)) {
        // The counts and the ASCII flag are taken before the text is moved into its bucket.
        auto counts = TermDistance::CharacterCounts::of(span);
        const bool ascii = Text::isASCII(span);
        byLength[counts.length].push_back({std::move(span), counts, ascii});
    }
    if (byLength.empty()) return {};
    // Very short forms would turn up by chance, since the search below ignores word boundaries:
    // "go" occurs in "good".
    const std::size_t minLength = cjk ? 2 : 3;

    std::vector<OrthoMatch> matches;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> usedSurfaces;
    for (const auto* entry : eligible) {
        // At least 1, because a canonical form without letters or digits normalizes to nothing and
        // this length is a divisor below.
        const auto termLength = std::max<std::size_t>(1, Text::graphemeCount(orthoNormalize(entry->canonical)));
        std::vector<std::string_view> forms;
        if (!entry->canonical.empty()) forms.push_back(entry->canonical);
        for (const auto& variant : entry->variants)
            if (!variant.empty()) forms.push_back(variant);

        bool exact = false;
        double coverage = 0;
        // Stays above the tolerance when no form is long enough or near enough, which drops the
        // entry after the loop.
        double best = std::numeric_limits<double>::max();
        for (const auto form : forms) {
            const auto normalized = orthoNormalize(form);
            const auto formCounts = TermDistance::CharacterCounts::of(normalized);
            const TermDistance::TextPattern pattern(normalized);
            const auto length = static_cast<std::size_t>(formCounts.length);
            if (length < minLength) continue;
            // A variant of 4 characters for a canonical form of 10 has a share of 0.4; one of 12
            // is capped at 1.
            const double share = std::min(static_cast<double>(length) / static_cast<double>(termLength), 1.0);
            if (normalizedDraft.find(normalized) != std::string::npos) {
                // The first exact form replaces whatever coverage near matches had gathered; later
                // exact forms can only raise it.
                coverage = exact ? std::max(coverage, share) : share;
                exact = true;
                best = 0;
                // Distance 0 with full coverage cannot be improved by another form.
                if (share >= 1) break;
                continue;
            }
            // After an exact match the remaining forms are only tried for another exact one, as a
            // near match could not rank higher.
            if (exact) continue;
            for (const auto& [spanLength, spans] : byLength) {
                if (!comparableLengths(spanLength, length)) continue;
                const auto longest = static_cast<double>(std::max(spanLength, length));
                for (const auto& span : spans) {
                    double d = 0;
                    if (span.text != normalized) {
                        // Skips the edit distance when even the fewest possible edits are too
                        // many. With a longest length of 6, 2 edits pass (0.333) and 3 do not
                        // (0.5).
                        if (static_cast<double>(span.counts.editLowerBound(formCounts)) / longest > tolerance) continue;
                        // The quick path needs a usable pattern and an ASCII span. Both paths have
                        // to count edits alike, or ranking would depend on which one ran.
                        const bool fast = pattern.usable() && span.ascii;
                        const auto edits = fast ? pattern.editDistance(span.text) : Phonetics::levenshtein(span.text, normalized);
                        d = static_cast<double>(edits) / longest;
                        if (d > tolerance) continue;
                    }
                    // At equal distance the form with the larger share wins. The share is constant
                    // within a form, so the order of the spans does not affect the outcome.
                    if (d < best || (d == best && coverage < share)) {
                        coverage = std::max(coverage, share);
                        best = d;
                    }
                }
            }
        }
        if (!exact && best > tolerance) continue;
        // Claimed only after the entry has matched, so one that fails the tolerance does not block
        // a later entry with the same surface. Among matching duplicates the first in dictionary
        // order stays.
        if (!usedSurfaces.insert(normalizedSurface(entry->canonical)).second) continue;

        CleanupHint hint;
        hint.canonical = entry->canonical;
        hint.soundsLike = firstVariants(*entry);
        hint.trust = HintTrust::high;
        matches.push_back({std::move(hint), exact, exact ? 0.0 : best, coverage, entry->canonical});
    }

    // Exact matches lead, then smaller distance, then larger coverage, then the canonical form in
    // byte order. Entries equal in all four keep their dictionary order.
    std::stable_sort(matches.begin(), matches.end(), [](const OrthoMatch& a, const OrthoMatch& b) {
        if (a.exact != b.exact) return a.exact;
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.coverage != b.coverage) return a.coverage > b.coverage;
        return a.canonical < b.canonical;
    });
    // A negative limit counts as 0; converted directly to an unsigned size it would become huge
    // and lift the cut.
    const auto count = std::min(matches.size(), static_cast<std::size_t>(std::max(0, maxOrthographicCleanupHints)));
    std::vector<CleanupHint> hints;
    hints.reserve(count);
    for (std::size_t i = 0; i < count; ++i) hints.push_back(std::move(matches[i].hint));
    return hints;
}

} // namespace scrivet
