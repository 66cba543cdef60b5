// Reconciliation of a biased and an unbiased recognition pass.

#include "ScrivetCore/Pipeline/ASRReconciler.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"
#include "ScrivetCore/Words/WordAlignment.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>

namespace scrivet::ASRReconciler {

namespace {

// Normalised surface → canonical, for the single-word canonicals; the first of a key wins.
using CanonicalTable = std::map<std::string, std::string>;

// Keys each one-word canonical by its normalised surface, so that a word of the biased pass can be
// looked up directly. Canonicals of several words are left out because every lookup is made with a
// single word, and emplace keeps the first canonical when two share a key.
CanonicalTable canonicalTable(const std::vector<std::string>& canonicals) {
    CanonicalTable table;
    for (const auto& canonical : canonicals) {
        if (Tokenizer::words(canonical).size() != 1) continue;
        table.emplace(DictionaryApplier::normalizedSurface(canonical), canonical);
    }
    return table;
}

// Lower-cases both sides before the comparison, so a heard form that differs from a canonical only
// in case counts as the same word.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return Text::canonicalEquals(Text::lowercased(a), Text::lowercased(b));
}

std::string joined(const std::vector<std::string>& words) { return Text::join(words, " "); }

// May the heard words be replaced by the canonical?
bool adopts(const std::vector<std::string>& heard, std::string_view canonical, const RealWordTest& isRealWord) {
    // A single heard word must be a non-word within phonetic distance 0.5; a real word stays
    // whatever it sounds like. Two words go through the stricter split test, and no words or three
    // and more are refused.
    if (heard.size() == 1)
        return !isRealWord(heard.front()) && DictionaryApplier::normalizedPhoneticDistance(heard.front(), canonical) <= 0.5;
    if (heard.size() == 2) return isSplitConsolidation(heard, canonical, isRealWord);
    return false;
}

// The lookarounds count only ASCII letters and digits as word characters. Unlike \b they also work
// for a word that ends in a symbol: "C++" is found in "C++, then". The word is escaped, so its own
// symbols are literal. A pattern that cannot be built gives nothing, which the callers take as no
// match.
std::optional<Text::Regex> wholeWordPattern(std::string_view word) {
    try {
        return Text::Regex("(?<![A-Za-z0-9])" + Text::Regex::escapedPattern(word) + "(?![A-Za-z0-9])",
                           Text::RegexOptions{.caseInsensitive = true});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Offsets are bytes, with begin <= end <= text.size(). Bytes 2 to 4 of "a bc d" replaced by "X"
// give "a X d".
std::string spliced(std::string_view text, std::size_t begin, std::size_t end, std::string_view replacement) {
    std::string result(text.substr(0, begin));
    result += replacement;
    result += text.substr(end);
    return result;
}

// The characters of a text with their offsets, and whether each is white space.
struct Character {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool white = false;
};

// The offsets come out ascending, which the binary search in reconcileUnion relies on. A character
// is white when its first code point is.
std::vector<Character> charactersOf(std::string_view text) {
    std::vector<Character> chars;
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t first) {
        chars.push_back({static_cast<std::size_t>(character.data() - text.data()), character.size(),
                         Text::isWhiteSpace(first)});
    });
    return chars;
}

// The range refers to the biased text as it came in, before any other edit; an empty replacement
// deletes it.
struct Edit {
    TextRange range;
    std::string replacement;
};

} // namespace

bool isSplitConsolidation(const std::vector<std::string>& heard, std::string_view canonical,
                          const RealWordTest& isRealWord) {
    if (heard.size() != 2) return false;
    // Two real words are taken as really said, so at least one part must be a non-word.
    if (isRealWord(heard[0]) && isRealWord(heard[1])) return false;
    for (const auto& part : heard) {
        // When one part is already the canonical, merging the pair would swallow the other word:
        // "kubernetes cluster" must not become "Kubernetes".
        if (equalIgnoringCase(part, canonical)) return false;
        // The part alone already resembles the canonical: this is no split.
        if (DictionaryApplier::normalizedPhoneticDistance(part, canonical) <= 0.2) return false;
    }
    // The pair is compared with its space, under a tighter bound (0.35) than the 0.5 that a single
    // word gets in adopts.
    return DictionaryApplier::normalizedPhoneticDistance(heard[0] + " " + heard[1], canonical) <= 0.35;
}

// Works in two passes: differing runs of words first yield candidates, then each candidate is
// applied to the unbiased text. The biased text only supplies evidence; no other part of it
// reaches the result.
Result reconcile(std::string_view unbiased, std::string_view biased, const std::vector<std::string>& canonicals,
                 const RealWordTest& isRealWord) {
    Result result{std::string(unbiased), {}};
    const auto unbiasedWords = Tokenizer::words(unbiased);
    if (unbiasedWords.empty() || canonicals.empty()) return result;
    const auto table = canonicalTable(canonicals);
    if (table.empty()) return result;

    // The normalised surfaces of the unbiased words, made when a run first needs them.
    std::vector<std::string> surfaces;
    // An empty vector can stand for "not made yet" because the unbiased words are known to be
    // non-empty here.
    const auto surfacesMade = [&]() -> const std::vector<std::string>& {
        if (surfaces.empty()) {
            surfaces.reserve(unbiasedWords.size());
            for (const auto& word : unbiasedWords) surfaces.push_back(DictionaryApplier::normalizedSurface(word));
        }
        return surfaces;
    };

    std::vector<Replacement> candidates;
    std::set<std::string> collected;
    for (const auto& run : EditDiffer::runs(unbiasedWords, Tokenizer::words(biased))) {
        // Only one biased word standing for one or two unbiased words qualifies. A run with
        // nothing on the unbiased side is a term the biased pass added on its own, and is ignored.
        if (run.to.size() != 1 || run.from.empty() || run.from.size() > 2) continue;
        const std::string heard = joined(run.from);
        auto entry = table.find(DictionaryApplier::normalizedSurface(run.to.front()));
        if (entry == table.end()) continue;
        const std::string& canonical = entry->second;
        // A difference in case alone is no correction, so the unbiased spelling stays.
        if (equalIgnoringCase(heard, canonical)) continue;
        if (!adopts(run.from, canonical, isRealWord)) continue;

        std::size_t count = 0;
        const auto& heardSurfaces = surfacesMade();
        const std::string first = DictionaryApplier::normalizedSurface(run.from[0]);
        if (run.from.size() == 1) {
            count = static_cast<std::size_t>(std::count(heardSurfaces.begin(), heardSurfaces.end(), first));
        } else {
            const std::string second = DictionaryApplier::normalizedSurface(run.from[1]);
            // Counts neighbouring pairs, overlapping ones included: "ha ha" occurs twice in "ha ha
            // ha" and is therefore refused. Writing the bound as i + 1 keeps the unsigned
            // arithmetic from wrapping.
            for (std::size_t i = 0; i + 1 < heardSurfaces.size(); ++i)
                if (heardSurfaces[i] == first && heardSurfaces[i + 1] == second) ++count;
        }
        // The heard form must occur exactly once in the unbiased pass.
        if (count != 1) continue;
        // The same heard form may come up in several runs; the first canonical chosen for it wins.
        if (!collected.insert(Text::lowercased(heard)).second) continue;
        candidates.push_back({heard, canonical});
    }

    for (auto& candidate : candidates) {
        auto pattern = wholeWordPattern(candidate.heard);
        if (!pattern) continue;
        // Uniqueness is checked again on the text as already changed, since the earlier count was
        // over words and an earlier replacement may have added a match. A pair is searched with
        // one space between its words, so "foo, bar" does not match "foo bar" and stays.
        auto matches = pattern->allMatches(result.text);
        if (matches.size() != 1) continue;
        result.text = spliced(result.text, matches[0].begin(), matches[0].end(), candidate.canonical);
        // The candidate is moved only after its canonical has been spliced in.
        result.replacements.push_back(std::move(candidate));
    }
    return result;
}

std::optional<std::string> replaceUniqueWholeWord(std::string_view text, std::string_view word,
                                                  std::string_view replacement) {
    auto pattern = wholeWordPattern(word);
    if (!pattern) return std::nullopt;
    auto matches = pattern->allMatches(text);
    if (matches.size() != 1) return std::nullopt;
    return spliced(text, matches[0].begin(), matches[0].end(), replacement);
}

// The replacement goes in literally, so characters such as '$' have no special meaning. The text
// comes back unchanged when no pattern can be built.
std::string replaceWholeWord(std::string_view text, std::string_view word, std::string_view replacement) {
    auto pattern = wholeWordPattern(word);
    if (!pattern) return std::string(text);
    return pattern->replaceAllLiteral(text, replacement);
}

// Scans for runs between white space, with runStart at npos while outside a run. For `"hi", ok`
// the first token has the full range [0, 5) and the core "hi" at [1, 3), the second [6, 8) for
// both. A run of punctuation alone leaves no token.
std::vector<RangedToken> tokenizedWithRanges(std::string_view text) {
    std::vector<RangedToken> tokens;
    tokens.reserve(text.size() / 6 + 1);
    constexpr std::size_t none = std::string_view::npos;
    std::size_t runStart = none;
    auto close = [&](std::size_t runEnd) {
        if (runStart == none) return;
        const std::string_view core = Tokenizer::trimmedEdges(text.substr(runStart, runEnd - runStart));
        if (!core.empty()) {
            // The pointer difference holds only because the trimmed core is a view into the same
            // text.
            const auto begin = static_cast<std::size_t>(core.data() - text.data());
            tokens.push_back({std::string(core), TextRange{begin, begin + core.size()}, TextRange{runStart, runEnd}});
        }
        runStart = none;
    };
    const auto visit = [&](std::string_view character, char32_t first) {
        const auto offset = static_cast<std::size_t>(character.data() - text.data());
        if (first < 0x80 ? Text::isASCIIWhiteSpace(first) : Text::isWhiteSpace(first)) close(offset);
        else if (runStart == none) runStart = offset;
    };
    // CR and LF both close a run: the pair may come apart.
    GraphemeWalk::forEachApartCRLF(text, visit);
    // The last run has no white space after it and would otherwise be lost.
    close(text.size());
    return tokens;
}

// Both lists are numbered from one table, so comparing two words during the alignment is an
// integer comparison.
std::vector<AlignOp> align(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Words numbered so that equal words have equal numbers.
    WordAlignment::WordNumbers numbers(a.size() + b.size());
    const auto numbered = [&](const std::vector<std::string>& words) {
        std::vector<std::uint32_t> ids;
        ids.reserve(words.size());
        for (const auto& word : words) ids.push_back(numbers.number(word));
        return ids;
    };
    const auto x = numbered(a);
    const auto y = numbered(b);

    std::vector<AlignOp> ops;
    ops.reserve(std::max(a.size(), b.size()));
    WordAlignment::walkBack(
        x.size(), y.size(), [&](std::size_t i, std::size_t j) { return x[i] == y[j]; },
        [&](WordAlignment::Step step, std::size_t i, std::size_t j) {
            switch (step) {
            // The walk starts at the ends of the lists and its positions count from 1, hence the
            // subtraction here and the reversal below: a match reported at (3, 2) becomes Match{2,
            // 1}.
            case WordAlignment::Step::match: ops.emplace_back(AlignOps::Match{i - 1, j - 1}); return;
            case WordAlignment::Step::substitution: ops.emplace_back(AlignOps::Sub{i - 1, j - 1}); return;
            case WordAlignment::Step::insertion: ops.emplace_back(AlignOps::Insert{j - 1}); return;
            case WordAlignment::Step::deletion: ops.emplace_back(AlignOps::Delete{i - 1}); return;
            }
        });
    std::reverse(ops.begin(), ops.end());
    return ops;
}

// Starts from the biased text and aligns it with the heard words. Each stretch of differences
// between two matches is settled as a whole, and the resulting edits are applied together at the
// end.
Result reconcileUnion(std::string_view unbiased, std::string_view biased,
                      const std::vector<std::string>& speculativeCanonicals, const RealWordTest& isRealWord) {
    Result result{std::string(biased), {}};
    const auto table = canonicalTable(speculativeCanonicals);
    if (table.empty()) return result;
    const auto heardWords = Tokenizer::words(unbiased);
    const auto tokens = tokenizedWithRanges(biased);
    if (tokens.empty()) return result;

    // Runs parallel to the tokens, as heardSurfaces does to heardWords, so an index from the
    // alignment serves both lists of its side.
    std::vector<std::string> biasedSurfaces;
    for (const auto& token : tokens) biasedSurfaces.push_back(DictionaryApplier::normalizedSurface(token.core));
    std::vector<std::string> heardSurfaces;
    for (const auto& word : heardWords) heardSurfaces.push_back(DictionaryApplier::normalizedSurface(word));

    // One white-space character next to a removed token goes with it: the one before it, else the
    // one after it. The characters are made when a token is first removed.
    std::vector<Character> chars;
    bool charsMade = false;
    // Removing "foo" from "a foo b" widens [2, 5) to [1, 5) and leaves "a b"; in "foo b" nothing
    // comes before it, so [0, 3) becomes [0, 4).
    auto widened = [&](TextRange range) {
        if (!charsMade) {
            chars = charactersOf(biased);
            charsMade = true;
        }
        auto index = [&](std::size_t offset) {
            return static_cast<std::size_t>(
                std::lower_bound(chars.begin(), chars.end(), offset,
                                 [](const Character& c, std::size_t value) { return c.offset < value; }) -
                chars.begin());
        };
        const std::size_t first = index(range.begin);
        if (first > 0 && chars[first - 1].white) return TextRange{chars[first - 1].offset, range.end};
        const std::size_t after = index(range.end);
        if (after < chars.size() && chars[after].white) return TextRange{range.begin, range.end + chars[after].size};
        return range;
    };

    std::vector<Edit> edits;
    std::vector<AlignOp> region;
    // Settles the differences gathered since the last match. The heard words are both the
    // substituted and the deleted ones, so a term broken in two, one substitution and one
    // deletion, reaches adopts as a pair.
    auto settle = [&] {
        if (region.empty()) return;
        std::vector<std::string> heard;
        std::vector<std::size_t> substituted;
        std::vector<std::size_t> inserted;
        for (const auto& op : region) {
            if (auto sub = std::get_if<AlignOps::Sub>(&op)) {
                heard.push_back(heardWords[sub->i]);
                substituted.push_back(sub->j);
            } else if (auto del = std::get_if<AlignOps::Delete>(&op)) {
                heard.push_back(heardWords[del->i]);
            } else if (auto ins = std::get_if<AlignOps::Insert>(&op)) {
                inserted.push_back(ins->j);
            }
        }
        // An inserted term has no heard counterpart and goes with its edge punctuation; inserted
        // words outside the table stay.
        for (std::size_t j : inserted)
            if (table.count(biasedSurfaces[j])) edits.push_back({widened(tokens[j].fullRange), std::string()});
        // With several substitutions it is unclear which heard words belong to which term, so the
        // biased words stay.
        if (substituted.size() == 1) {
            const std::size_t j = substituted.front();
            auto entry = table.find(biasedSurfaces[j]);
            if (entry != table.end()) {
                // An adopted term is already in the biased text and needs only its record.
                // Otherwise the heard words replace the token's core, leaving its punctuation in
                // place; an insertion in the same stretch also rules adoption out.
                if (inserted.empty() && adopts(heard, entry->second, isRealWord))
                    result.replacements.push_back({joined(heard), entry->second});
                else edits.push_back({tokens[j].coreRange, joined(heard)});
            }
        }
        region.clear();
    };
    for (const auto& op : align(heardSurfaces, biasedSurfaces)) {
        if (std::holds_alternative<AlignOps::Match>(op)) settle();
        else region.push_back(op);
    }
    // Differences after the last match have no further match to settle them.
    settle();

    if (edits.empty()) return result;
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& x, const Edit& y) { return x.range.begin < y.range.begin; });
    std::vector<Edit> merged;
    for (auto& edit : edits) {
        // Widened removals of neighbours can share a space: dropping both words of "foo bar" gives
        // [0, 4) and [3, 7), merged to [0, 7). Applied apart, they would cut the shared byte
        // twice.
        if (!merged.empty() && edit.range.begin < merged.back().range.end) {
            merged.back().range.end = std::max(merged.back().range.end, edit.range.end);
            merged.back().replacement += edit.replacement;
        } else {
            merged.push_back(std::move(edit));
        }
    }
    std::string text(biased);
    // Applied from the back, so the offsets of the edits still to come stay valid.
    for (auto it = merged.rbegin(); it != merged.rend(); ++it)
        text = spliced(text, it->range.begin, it->range.end, it->replacement);
    result.text = Text::trimmed(text);
    return result;
}

} // namespace scrivet::ASRReconciler
