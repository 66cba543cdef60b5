#include "ScrivetCore/Words/EditDiffer.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace scrivet {

namespace {

bool canonicalEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return Text::canonicalEquals(x, y); });
}

// A word's comparison keys: numbers for itself and for its lower-cased form, both taken in NFC and
// shared by the two lists, so that equal numbers mean canonically equivalent words.
struct WordKeys {
    std::uint32_t exact;
    std::uint32_t folded;
};

class KeyTable {
public:
    std::vector<WordKeys> keysOf(const std::vector<std::string>& words) {
        std::vector<WordKeys> keys;
        keys.reserve(words.size());
        for (const std::string& word : words) {
            if (Text::isASCII(word)) {
                keys.push_back({number(word), number(Text::lowercased(word))});
            } else {
                keys.push_back({number(Text::nfc(word)), number(Text::nfc(Text::lowercased(word)))});
            }
        }
        return keys;
    }

private:
    std::uint32_t number(std::string key) {
        return numbers_.try_emplace(std::move(key), static_cast<std::uint32_t>(numbers_.size())).first->second;
    }

    std::unordered_map<std::string, std::uint32_t> numbers_;
};

enum class Step : std::uint8_t { match, exactMatch, substitution, insertion, deletion };

// Walks the cheapest alignment of `first` and `second` back from the ends, calling
// `visit(step, i, j)` with the position before the step (words first[i - 1] and second[j - 1]).
// At each position a match wins over a substitution, an insertion and a deletion, in this order.
template <class Visit>
void walkAlignment(const std::vector<std::string>& first, const std::vector<std::string>& second, Visit&& visit) {
    KeyTable table;
    const std::vector<WordKeys> a = table.keysOf(first);
    const std::vector<WordKeys> b = table.keysOf(second);
    std::size_t n = a.size();
    std::size_t m = b.size();

    // Exactly equal last words are always matched first, so a shared tail needs no table.
    while (n > 0 && m > 0 && a[n - 1].exact == b[m - 1].exact) {
        visit(Step::exactMatch, n, m);
        --n;
        --m;
    }

    // Two rows of the distance table, and for every position the step the walk takes there
    // (decided from the distances as soon as they are known), so memory is one byte per cell.
    const std::size_t width = m + 1;
    std::vector<Step> steps((n + 1) * width);
    std::vector<std::uint32_t> above(width);
    std::vector<std::uint32_t> row(width);
    for (std::size_t j = 0; j <= m; ++j) {
        above[j] = static_cast<std::uint32_t>(j);
        steps[j] = Step::insertion;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = static_cast<std::uint32_t>(i);
        steps[i * width] = Step::deletion;
        for (std::size_t j = 1; j <= m; ++j) {
            Step step;
            if (a[i - 1].folded == b[j - 1].folded) {
                row[j] = above[j - 1];
                step = a[i - 1].exact == b[j - 1].exact ? Step::exactMatch : Step::match;
            } else {
                row[j] = 1 + std::min({above[j - 1], above[j], row[j - 1]});
                if (row[j] == above[j - 1] + 1) {
                    step = Step::substitution;
                } else if (row[j] == row[j - 1] + 1) {
                    step = Step::insertion;
                } else {
                    step = Step::deletion;
                }
            }
            steps[i * width + j] = step;
        }
        std::swap(above, row);
    }

    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 || j > 0) {
        const Step step = steps[i * width + j];
        visit(step, i, j);
        if (step != Step::insertion) --i;
        if (step != Step::deletion) --j;
    }
}

} // namespace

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
    auto close = [&](std::size_t i, std::size_t j) {
        if (pending.from.empty() && pending.to.empty()) return;
        std::reverse(pending.from.begin(), pending.from.end());
        std::reverse(pending.to.begin(), pending.to.end());
        result.push_back({std::move(pending), static_cast<int>(i), static_cast<int>(j)});
        pending = {};
    };
    walkAlignment(first, second, [&](Step step, std::size_t i, std::size_t j) {
        switch (step) {
        case Step::exactMatch: close(i, j); return;
        case Step::match: // words that differ in letter case only belong to the run
        case Step::substitution:
            pending.from.push_back(first[i - 1]);
            pending.to.push_back(second[j - 1]);
            return;
        case Step::insertion: pending.to.push_back(second[j - 1]); return;
        case Step::deletion: pending.from.push_back(first[i - 1]); return;
        }
    });
    close(0, 0);
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<Run> runs(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<Run> result;
    for (IndexedRun& indexed : indexedRuns(first, second)) result.push_back(std::move(indexed.run));
    return result;
}

std::vector<AtomicEdit> diff(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<AtomicEdit> result;
    walkAlignment(first, second, [&](Step step, std::size_t i, std::size_t j) {
        switch (step) {
        case Step::exactMatch: return;
        case Step::match: // a change of letter case only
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
