#include "ScrivetCore/Words/EditDiffer.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Words/WordAlignment.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>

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
    explicit KeyTable(std::size_t words) : numbers_(2 * words) {}
    std::vector<WordKeys> keysOf(const std::vector<std::string>& words) {
        std::vector<WordKeys> keys;
        keys.reserve(words.size());
        for (const std::string& word : words) {
            if (Text::isASCII(word)) {
                // ASCII words are their own NFC form; without capitals, their own lower-cased form.
                const std::uint32_t exact = number(word);
                const bool capitals = std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
                keys.push_back({exact, capitals ? number(kept(Text::lowercased(word))) : exact});
            } else {
                keys.push_back({number(kept(Text::nfc(word))), number(kept(Text::nfc(Text::lowercased(word))))});
            }
        }
        return keys;
    }

private:
    std::string_view kept(std::string key) { return made_.emplace_back(std::move(key)); }
    std::uint32_t number(std::string_view key) { return numbers_.number(key); }

    std::deque<std::string> made_; // keys that are no word of the lists, kept while numbered
    WordAlignment::WordNumbers numbers_;
};

enum class Step : std::uint8_t { match, exactMatch, substitution, insertion, deletion };

// Walks the cheapest alignment of `first` and `second` back from the ends, calling
// `visit(step, i, j)` with the position before the step (words first[i - 1] and second[j - 1]).
// At each position a match wins over a substitution, an insertion and a deletion, in this order.
template <class Visit>
void walkAlignment(const std::vector<std::string>& first, const std::vector<std::string>& second, Visit&& visit) {
    KeyTable table(first.size() + second.size());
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

    WordAlignment::walkBack(
        n, m, [&](std::size_t i, std::size_t j) { return a[i].folded == b[j].folded; },
        [&](WordAlignment::Step step, std::size_t i, std::size_t j) {
            switch (step) {
            case WordAlignment::Step::match:
                visit(a[i - 1].exact == b[j - 1].exact ? Step::exactMatch : Step::match, i, j);
                return;
            case WordAlignment::Step::substitution: visit(Step::substitution, i, j); return;
            case WordAlignment::Step::insertion: visit(Step::insertion, i, j); return;
            case WordAlignment::Step::deletion: visit(Step::deletion, i, j); return;
            }
        });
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
