/*
 * Aligns two word lists by edit distance and reports the differences either as single-word edits
 * or as runs of neighbouring changes. Both reports replay one shared alignment, which pairs words
 * regardless of case and flags whether they were exactly equal; a pair that differs only in case
 * is then reported as a change. The alignment is walked from the ends to the start, so each report
 * collects its results backwards and reverses them before returning. The overloads that take text
 * split it into words first and then use the list versions.
 */
#include "ScrivetCore/Learning/EditDiffer.hpp"

#include "ScrivetCore/Dictionary/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdint>

namespace scrivet {

namespace {

bool canonicalEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The four-iterator form also compares lengths, so a list is never equal to its own beginning.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return Text::canonicalEquals(x, y); });
}

// A word's comparison keys: itself and its lower-cased form, both in NFC, so that equality of
// keys is canonical equivalence.
struct WordKeys {
    std::string exact;
    std::string folded;
};

// Keys are built once per word, so the table below compares finished strings instead of
// normalising again for every pair of words.
std::vector<WordKeys> keysOf(const std::vector<std::string>& words) {
    std::vector<WordKeys> keys;
    keys.reserve(words.size());
    for (const std::string& word : words) {
        // ASCII text is already in NFC, which saves the normalisation for such words.
        if (Text::isASCII(word)) {
            keys.push_back({word, Text::lowercased(word)});
        } else {
            // Normalising comes after lower-casing because the word may arrive decomposed and
            // lower-casing does not compose it.
            keys.push_back({Text::nfc(word), Text::nfc(Text::lowercased(word))});
        }
    }
    return keys;
}

enum class Step : std::uint8_t { match, substitution, insertion, deletion };

// Walks the cheapest alignment of `first` and `second` back from the ends, calling
// `visit(step, i, j)` with the position before the step (words first[i - 1] and second[j - 1]).
// At each position a match wins over a substitution, an insertion and a deletion, in this order.
template <class Visit>
void walkAlignment(const std::vector<std::string>& first, const std::vector<std::string>& second, Visit&& visit) {
    const std::vector<WordKeys> a = keysOf(first);
    const std::vector<WordKeys> b = keysOf(second);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const std::size_t width = m + 1;
    // The whole table is kept, not just one row, because the walk back reads it again. Memory
    // therefore grows with the product of the two word counts.
    std::vector<std::uint32_t> d((n + 1) * width);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * width + j]; };
    auto alike = [&](std::size_t i, std::size_t j) { return a[i - 1].folded == b[j - 1].folded; };

    // Against an empty list the only way is to delete all `i` words, or below to insert all `j`
    // words.
    for (std::size_t i = 0; i <= n; ++i) cell(i, 0) = static_cast<std::uint32_t>(i);
    for (std::size_t j = 0; j <= m; ++j) cell(0, j) = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            // Alike words cost nothing, so a change of case does not add to the distance; the walk
            // reports it through its last argument instead.
            cell(i, j) = alike(i, j) ? cell(i - 1, j - 1)
                                     : 1 + std::min({cell(i - 1, j - 1), cell(i - 1, j), cell(i, j - 1)});
        }
    }

    std::size_t i = n;
    std::size_t j = m;
    // For "the cat sat" against "the dog sat down" the total is 2. The walk visits the insertion
    // of "down", the match "sat", the substitution of "cat" by "dog" and the match "the", in that
    // order.
    while (i > 0 || j > 0) {
        // No cost check is needed: for alike words the cell was copied from the diagonal, so this
        // step is always on a cheapest path.
        if (i > 0 && j > 0 && alike(i, j)) {
            visit(Step::match, i, j, a[i - 1].exact == b[j - 1].exact);
            --i;
            --j;
        } else if (i > 0 && j > 0 && cell(i, j) == cell(i - 1, j - 1) + 1) {
            visit(Step::substitution, i, j, false);
            --i;
            --j;
        } else if (j > 0 && (i == 0 || cell(i, j) == cell(i, j - 1) + 1)) {
            visit(Step::insertion, i, j, false);
            --j;
        } else {
            // `i` is above 0 here, since with `i` at 0 the insertion branch takes every remaining
            // word; the decrement cannot wrap.
            visit(Step::deletion, i, j, false);
            --i;
        }
    }
}

} // namespace

// Composed and decomposed spellings of the same word compare equal, while a difference in case
// still counts.
bool AtomicEdit::operator==(const AtomicEdit& other) const {
    return kind == other.kind && Text::canonicalEquals(from, other.from) && Text::canonicalEquals(to, other.to);
}

std::string_view toRaw(AtomicEdit::Kind kind) {
    switch (kind) {
    case AtomicEdit::Kind::substitution: return "substitution";
    case AtomicEdit::Kind::insertion: return "insertion";
    case AtomicEdit::Kind::deletion: return "deletion";
    }
    return "substitution";
}

template <> std::optional<AtomicEdit::Kind> fromRaw<AtomicEdit::Kind>(std::string_view raw) {
    for (AtomicEdit::Kind kind : {AtomicEdit::Kind::substitution, AtomicEdit::Kind::insertion, AtomicEdit::Kind::deletion}) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

namespace EditDiffer {

bool Run::operator==(const Run& other) const {
    return canonicalEqualLists(from, other.from) && canonicalEqualLists(to, other.to);
}

bool IndexedRun::operator==(const IndexedRun& other) const {
    return run == other.run && fromStart == other.fromStart && toStart == other.toStart;
}

std::vector<IndexedRun> indexedRuns(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<IndexedRun> result;
    // The walk goes backwards, so the pending words and the runs are collected in reverse.
    Run pending;
    // `i` and `j` are those of the exact match just before the run, and as counts of words up to
    // that match they are also the zero-based index of the run's first word. For "the cat" against
    // "the dog" the run closes at the match (1, 1) and starts at 1 in both lists.
    auto close = [&](std::size_t i, std::size_t j) {
        if (pending.from.empty() && pending.to.empty()) return;
        std::reverse(pending.from.begin(), pending.from.end());
        std::reverse(pending.to.begin(), pending.to.end());
        result.push_back({std::move(pending), static_cast<int>(i), static_cast<int>(j)});
        // The moved-from run has no specified content, so it is reset before more words are added.
        pending = {};
    };
    walkAlignment(first, second, [&](Step step, std::size_t i, std::size_t j, bool exactlyEqual) {
        switch (step) {
        case Step::match:
            // Only an exact match separates runs. A match in different case joins the pending run,
            // so "new york" against "New York" yields one run of two words.
            if (exactlyEqual) {
                close(i, j);
                return;
            }
            pending.from.push_back(first[i - 1]);
            pending.to.push_back(second[j - 1]);
            return;
        case Step::substitution:
            pending.from.push_back(first[i - 1]);
            pending.to.push_back(second[j - 1]);
            return;
        case Step::insertion: pending.to.push_back(second[j - 1]); return;
        case Step::deletion: pending.from.push_back(first[i - 1]); return;
        }
    });
    // A run that begins at the first word has no match before it to close it; its start is 0 in at
    // least one list and no words precede it in either.
    close(0, 0);
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<Run> runs(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<Run> result;
    for (IndexedRun& indexed : indexedRuns(first, second)) result.push_back(std::move(indexed.run));
    return result;
}

// Unlike a run, each step stands alone here: "new york" against "New York City" gives two
// substitutions and one insertion. The side without a word is left empty.
std::vector<AtomicEdit> diff(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<AtomicEdit> result;
    walkAlignment(first, second, [&](Step step, std::size_t i, std::size_t j, bool exactlyEqual) {
        switch (step) {
        case Step::match:
            if (!exactlyEqual) result.push_back({AtomicEdit::Kind::substitution, first[i - 1], second[j - 1]});
            return;
        case Step::substitution:
            result.push_back({AtomicEdit::Kind::substitution, first[i - 1], second[j - 1]});
            return;
        case Step::insertion: result.push_back({AtomicEdit::Kind::insertion, "", second[j - 1]}); return;
        case Step::deletion: result.push_back({AtomicEdit::Kind::deletion, first[i - 1], ""}); return;
        }
    });
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<Run> runs(std::string_view inserted, std::string_view finalText) {
    return runs(Tokenizer::words(inserted), Tokenizer::words(finalText));
}

std::vector<AtomicEdit> diff(std::string_view inserted, std::string_view finalText) {
    return diff(Tokenizer::words(inserted), Tokenizer::words(finalText));
}

} // namespace EditDiffer

} // namespace scrivet
