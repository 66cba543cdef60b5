/*
 * Works out what the user changed in an insertion by comparing the text around the caret before
 * and after the edit. Both extractions start from the same step, which locates the insertion
 * before the caret and strips what the two snapshots share at either end. One then widens the
 * difference to whole words; the other accepts only a single changed run inside the insertion and
 * adds neighbouring words up to a size limit. Character lists hold views into the caller's text,
 * which must outlive them, while results are copied into strings.
 */
#include "ScrivetCore/Learning/KeyboardEditExtractor.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace scrivet::KeyboardEditExtractor {

namespace {

using Characters = std::vector<std::string_view>;

// Half-open: `end` is one past the last character and must not lie before `begin`, or the unsigned
// size wraps.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

Characters characters(std::string_view before, std::string_view after = {}) {
    auto list = Text::graphemes(before);
    const auto rest = Text::graphemes(after);
    list.insert(list.end(), rest.begin(), rest.end());
    return list;
}

std::string text(const Characters& list, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += list[i];
    return out;
}

bool isSpace(std::string_view character) {
    // Only the first code point counts, so a CR LF pair, which is one character, is a space
    // through its CR.
    const auto cp = Text::firstCodePoint(character);
    return cp && (Text::isWhiteSpace(*cp) || Text::isNewline(*cp));
}

std::size_t commonSuffixLength(const Characters& a, const Characters& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

// What both extractions share: the insertion found before the caret, and where the texts differ.
struct Edit {
    Characters baseline;
    Characters final;
    Range insertion;    // in the baseline; its end is the caret
    std::size_t prefix; // characters both texts start with
    std::size_t suffix; // characters both end with, outside that prefix
    std::size_t baselineChangeEnd() const { return baseline.size() - suffix; }
    std::size_t finalChangeEnd() const { return final.size() - suffix; }
};

std::optional<Edit> editOf(std::string_view inserted, std::string_view baselineBefore, std::string_view baselineAfter,
                           std::string_view finalBefore, std::string_view finalAfter) {
    if (Text::trimmedView(inserted).empty()) return std::nullopt;
    const auto insertedCharacters = characters(inserted);
    const auto before = characters(baselineBefore);
    const std::size_t anchor = commonSuffixLength(insertedCharacters, before);
    // An insertion shorter than `minAnchor` must match in full, a longer one by at least its last
    // 8 characters: 5 characters need all 5, 20 need 8.
    if (insertedCharacters.size() >= minAnchor ? anchor < minAnchor : anchor < insertedCharacters.size())
        return std::nullopt;
    Edit edit{characters(baselineBefore, baselineAfter), characters(finalBefore, finalAfter),
              {before.size() - anchor, before.size()}, 0, 0};
    if (edit.baseline == edit.final) return std::nullopt;
    const std::size_t shorter = std::min(edit.baseline.size(), edit.final.size());
    while (edit.prefix < shorter && edit.baseline[edit.prefix] == edit.final[edit.prefix]) ++edit.prefix;
    // The prefix is taken off the limit so that the two shared parts cannot overlap. For "aa"
    // against "aaa" the prefix is 2 and the suffix stays 0, which leaves one added character at
    // offset 2.
    while (edit.suffix < shorter - edit.prefix &&
           edit.baseline[edit.baseline.size() - 1 - edit.suffix] == edit.final[edit.final.size() - 1 - edit.suffix])
        ++edit.suffix;
    return edit;
}

// The characters of the changed words inside the insertion, widened word by word while they fit
// what the arbiter may be sent.
std::optional<Range> arbiterSourceRange(const Characters& list, Range insertion, Range changed, std::int64_t delta) {
    const auto limit = std::int64_t(maxArbiterCharacters);
    if (delta >= limit) return std::nullopt;
    // The change is clamped to the insertion and then grown to whole words, so that no word is
    // cut.
    Range range{std::max(changed.begin, insertion.begin), std::min(changed.end, insertion.end)};
    while (range.begin > insertion.begin && !isSpace(list[range.begin - 1])) --range.begin;
    if (range.end < range.begin) range.end = range.begin;
    while (range.end < insertion.end && !isSpace(list[range.end])) ++range.end;
    // The final side is `delta` characters longer than the source, so growth is taken off the
    // limit: with 100 added characters the source may have 500. A shrinking edit gains nothing,
    // because the source itself must fit.
    const auto budget = std::size_t(limit - std::max<std::int64_t>(delta, 0));
    if (range.size() > budget) return std::nullopt;
    if (insertion.size() <= budget) return insertion;
    // If the range already reaches the end of the insertion, there is no word to add on the right.
    const bool endAtSpace = range.end < insertion.end;
    // Each round takes the spaces and the one word before the range, and keeps them only if the
    // whole word fits. The left side goes first, so the words on the right get what it leaves of
    // the budget.
    for (;;) {
        std::size_t begin = range.begin;
        while (begin > insertion.begin && isSpace(list[begin - 1])) --begin;
        while (begin > insertion.begin && !isSpace(list[begin - 1])) --begin;
        if (begin == range.begin || range.end - begin > budget) break;
        range.begin = begin;
    }
    if (endAtSpace) {
        for (;;) {
            std::size_t end = range.end;
            while (end < insertion.end && isSpace(list[end])) ++end;
            while (end < insertion.end && !isSpace(list[end])) ++end;
            if (end == range.end || end - range.begin > budget) break;
            range.end = end;
        }
    }
    return range;
}

} // namespace

std::string longestSuffix(std::string_view text, std::string_view other) {
    const auto list = characters(text);
    const std::size_t n = commonSuffixLength(list, characters(other));
    // The qualification is needed because the parameter `text` hides the function.
    return KeyboardEditExtractor::text(list, list.size() - n, list.size());
}

std::optional<Pair> editPair(std::string_view inserted, std::string_view baselineBefore, std::string_view baselineAfter,
                             std::string_view finalBefore, std::string_view finalAfter) {
    const auto edit = editOf(inserted, baselineBefore, baselineAfter, finalBefore, finalAfter);
    if (!edit) return std::nullopt;
    const std::size_t caret = edit->insertion.end;
    // The change must touch the insertion: one that ends at or before its start, or begins at the
    // caret or later, is not an edit of the inserted words.
    if (!(edit->insertion.begin < edit->baselineChangeEnd() && edit->prefix < caret)) return std::nullopt;
    // Everything before the prefix end is the same in both texts, so one start serves both sides.
    std::size_t start = edit->prefix;
    while (start > 0 && !isSpace(edit->baseline[start - 1])) --start;
    std::size_t baselineEnd = edit->baselineChangeEnd();
    std::size_t finalEnd = edit->finalChangeEnd();
    // Both ends step through the shared suffix together and stay aligned. For "recieve it" changed
    // to "receive it" the difference is "ie" against "ei", and the pair becomes "recieve" and
    // "receive".
    while (baselineEnd < edit->baseline.size() && !isSpace(edit->baseline[baselineEnd])) {
        ++baselineEnd;
        ++finalEnd;
    }
    auto finalSide = text(edit->final, start, finalEnd);
    // A word that was deleted leaves nothing to pair with.
    if (Text::trimmedView(finalSide).empty()) return std::nullopt;
    return Pair{text(edit->baseline, start, baselineEnd), std::move(finalSide)};
}

std::optional<Pair> arbiterPair(std::string_view inserted, std::string_view baselineBefore,
                                std::string_view baselineAfter, std::string_view finalBefore,
                                std::string_view finalAfter) {
    const auto edit = editOf(inserted, baselineBefore, baselineAfter, finalBefore, finalAfter);
    if (!edit) return std::nullopt;
    const Range insertion = edit->insertion;
    const auto delta = std::int64_t(edit->final.size()) - std::int64_t(edit->baseline.size());
    // The change is required to lie within the insertion, so the whole length difference moves its
    // end: a caret at 30 and 5 added characters give 35. The sum is signed because deletions can
    // take it below the start.
    const auto finalInsertionEnd = std::int64_t(insertion.end) + delta;
    if (!(edit->prefix >= insertion.begin && edit->prefix < insertion.end && edit->baselineChangeEnd() <= insertion.end &&
          std::int64_t(edit->finalChangeEnd()) <= finalInsertionEnd && finalInsertionEnd >= std::int64_t(insertion.begin) &&
          finalInsertionEnd <= std::int64_t(edit->final.size())))
        return std::nullopt;
    const auto finalEnd = std::size_t(finalInsertionEnd);
    const auto runs = EditDiffer::runs(Tokenizer::words(text(edit->baseline, insertion.begin, insertion.end)),
                                       Tokenizer::words(text(edit->final, insertion.begin, finalEnd)));
    // No run means the words stayed the same, and several mean separate edits that one pair could
    // not tell apart.
    if (runs.size() != 1) return std::nullopt;
    const auto source =
        arbiterSourceRange(edit->baseline, insertion, {edit->prefix, edit->baselineChangeEnd()}, delta);
    if (!source || source->size() == 0) return std::nullopt;
    // The source range contains the whole change, so its end moves by the same difference as the
    // insertion's end.
    const auto sourceFinalEnd = std::int64_t(source->end) + delta;
    if (sourceFinalEnd < std::int64_t(source->begin) || sourceFinalEnd > finalInsertionEnd) return std::nullopt;
    auto finalSide = text(edit->final, source->begin, std::size_t(sourceFinalEnd));
    if (Text::trimmedView(finalSide).empty() || source->size() > maxArbiterCharacters ||
        std::size_t(sourceFinalEnd) - source->begin > maxArbiterCharacters)
        return std::nullopt;
    return Pair{text(edit->baseline, source->begin, source->end), std::move(finalSide)};
}

} // namespace scrivet::KeyboardEditExtractor
