// Clean-up hints for languages other than English: trusted terms whose written form occurs in the
// transcript, or nearly (a small relative edit distance), instead of phonetic matching.

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/TermDistanceBounds.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <unordered_set>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

// The largest relative edit distance that still counts as the same written form.
constexpr double tolerance = 0.34;
constexpr std::size_t maxCjkSpanCharacters = 8;
constexpr std::size_t maxSpanWords = 4;

struct OrthoMatch {
    CleanupHint hint;
    bool exact = false;
    double distance = 0;
    double coverage = 0;
    std::string canonical;
};

// The largest difference of lengths the tolerance allows when the longer is `longest`.
std::size_t lengthSlackOf(std::size_t longest) {
    return static_cast<std::size_t>(std::floor(static_cast<double>(longest) * tolerance));
}

const std::array<std::uint16_t, 256> lengthSlackTable = [] {
    std::array<std::uint16_t, 256> values{};
    for (std::size_t n = 0; n < values.size(); ++n) values[n] = static_cast<std::uint16_t>(lengthSlackOf(n));
    return values;
}();

// Whether spans of `spanLength` characters can be within the tolerance of a form of `formLength`.
inline bool comparableLengths(std::size_t spanLength, std::size_t formLength) {
    const auto difference = spanLength > formLength ? spanLength - formLength : formLength - spanLength;
    const auto longest = std::max(spanLength, formLength);
    return difference <= (longest < lengthSlackTable.size() ? lengthSlackTable[longest] : lengthSlackOf(longest));
}

// Pairs of adjacent ASCII symbols by a small slot, so that tables by pair stay in the nearest
// cache: letters and digits each have a class of their own, any other ASCII symbol shares one more.
// Pairs sharing a slot are counted as one, which only raises counts of shared pairs.
constexpr std::size_t pairClasses = 37;
constexpr std::size_t pairSlots = pairClasses * pairClasses;

std::uint16_t pairSlot(std::uint32_t a, std::uint32_t b) {
    static constexpr auto classes = [] {
        std::array<std::uint8_t, 128> values{};
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c >= 'a' && c <= 'z') values[c] = static_cast<std::uint8_t>(c - 'a');
            else if (c >= '0' && c <= '9') values[c] = static_cast<std::uint8_t>(26 + (c - '0'));
            else values[c] = static_cast<std::uint8_t>(pairClasses - 1);
        }
        return values;
    }();
    return static_cast<std::uint16_t>(classes[a] * pairClasses + classes[b]);
}

// The form's pairs of adjacent ASCII symbols by slot, ascending: for an ASCII form its bytes', for
// another its shared symbols' (none when it has no symbols, or not one per character, or more than
// 65 characters, when the form is not keyed).
void keyBigrams(OrthographicForms::Form& form) {
    const auto k = static_cast<std::size_t>(form.length);
    const auto key = [](std::uint32_t a, std::uint32_t b) { return pairSlot(a, b); };
    std::vector<std::uint16_t> keys;
    if (form.ascii) {
        form.keyed = k >= 1 && k - 1 <= OrthographicForms::maxBigrams;
        for (std::size_t i = 0; form.keyed && i + 1 < k; ++i)
            keys.push_back(key(static_cast<unsigned char>(form.text[i]), static_cast<unsigned char>(form.text[i + 1])));
    } else if (form.symbols && form.symbols->size() == k && k >= 1 && k - 1 <= OrthographicForms::maxBigrams) {
        form.keyed = true;
        const auto& symbols = *form.symbols;
        for (std::size_t i = 0; i + 1 < k; ++i)
            if (symbols[i] < 128 && symbols[i + 1] < 128) keys.push_back(key(symbols[i], symbols[i + 1]));
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
        auto j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        form.bigrams.push_back({keys[i], static_cast<std::uint16_t>(j - i)});
        i = j;
    }
    form.bigramCount = static_cast<std::uint32_t>(keys.size());
}

// The shortest and longest lengths comparable with `length` (from 1).
std::pair<std::size_t, std::size_t> comparableRangeWith(std::size_t length) {
    std::size_t shortest = length;
    while (shortest > 1 && comparableLengths(shortest - 1, length)) --shortest;
    std::size_t longest = length;
    while (comparableLengths(longest + 1, length)) ++longest;
    return {shortest, longest};
}

const std::array<std::pair<std::size_t, std::size_t>, 256> comparableRangeTable = [] {
    std::array<std::pair<std::size_t, std::size_t>, 256> values{};
    for (std::size_t n = 0; n < values.size(); ++n) values[n] = comparableRangeWith(n);
    return values;
}();

std::pair<std::size_t, std::size_t> comparableRangeOf(std::size_t length) {
    return length < comparableRangeTable.size() ? comparableRangeTable[length] : comparableRangeWith(length);
}

// The normalised forms of every entry of the list `index` was built from, made once per index.
const OrthographicForms& formsOf(const PhoneticIndex& index, const std::vector<DictionaryEntry>& entries) {
    return index.orthographicForms.get([&] {
        OrthographicForms out;
        out.termLength.reserve(entries.size());
        out.begin.reserve(entries.size() + 1);
        const auto add = [&](std::string_view text) {
            auto normalized = DictionaryApplier::orthoNormalize(text);
            const bool ascii = Text::isASCII(normalized);
            const auto length = ascii ? normalized.size() : Text::graphemeCount(normalized);
            OrthographicForms::Form form{std::move(normalized), static_cast<std::uint32_t>(length), ascii, {}, {}, false, {}, 0};
            if (!ascii) {
                form.counts = TermDistance::CharacterCounts::of(form.text);
                form.symbols = Phonetics::sharedSymbols(form.text);
            }
            keyBigrams(form);
            out.forms.push_back(std::move(form));
        };
        for (const auto& entry : entries) {
            out.begin.push_back(static_cast<std::uint32_t>(out.forms.size()));
            if (!entry.canonical.empty()) add(entry.canonical);
            // The first form is the canonical's, when it has one.
            const auto canonicalLength = entry.canonical.empty() ? Text::graphemeCount(DictionaryApplier::orthoNormalize(""))
                                                                  : out.forms.back().length;
            out.termLength.push_back(static_cast<std::uint32_t>(std::max<std::size_t>(1, canonicalLength)));
            for (const auto& variant : entry.variants)
                if (!variant.empty()) add(variant);
        }
        out.begin.push_back(static_cast<std::uint32_t>(out.forms.size()));
        return out;
    });
}

// The largest edit count whose ratio to `longest` stays within the tolerance, as the distance is
// computed (edits / longest, in doubles).
std::size_t mostEditsOf(std::size_t longest) {
    auto edits = static_cast<std::size_t>(std::floor(static_cast<double>(longest) * tolerance));
    while (edits + 1 <= longest && static_cast<double>(edits + 1) / static_cast<double>(longest) <= tolerance) ++edits;
    while (edits > 0 && static_cast<double>(edits) / static_cast<double>(longest) > tolerance) --edits;
    return edits;
}

const std::array<std::uint16_t, 256> mostEditsTable = [] {
    std::array<std::uint16_t, 256> values{};
    for (std::size_t n = 0; n < values.size(); ++n) values[n] = static_cast<std::uint16_t>(mostEditsOf(n));
    return values;
}();

std::size_t mostEdits(std::size_t longest) {
    return longest < mostEditsTable.size() ? mostEditsTable[longest] : mostEditsOf(longest);
}

// The symbols of a span: its bytes for ASCII, its shared symbols for another.
struct SymbolView {
    const char* bytes = nullptr;
    const std::uint32_t* symbols = nullptr;
    std::size_t length = 0;
    std::size_t size() const { return length; }
    std::uint32_t operator[](std::size_t i) const { return bytes ? static_cast<unsigned char>(bytes[i]) : symbols[i]; }
};

// Spans by the pairs of adjacent symbols (bigrams) they hold where both are ASCII, one bit per span
// and bigram, so that the spans of a comparable length sharing enough of a form's bigrams are
// counted 64 at a time instead of compared one by one. Any span within the tolerance shares at
// least longest - 1 - 2 x edits of the form's bigrams (each edit spoils at most two); the count
// taken here (a bigram the form holds f times counts f when the span holds it at all) is never
// below the shared count. A bigram with a symbol beyond ASCII is left out, which only lowers the
// count of a span that no form's ASCII bigram could meet.
class BigramListings {
public:
    BigramListings() = default;
    // `symbolsOf(s)` gives the symbols of span s (a range of numbers, ASCII ones below 128); the
    // spans come by ascending length, and a span's length is its number of symbols.
    template <class SymbolsOf>
    BigramListings(std::size_t count, SymbolsOf&& symbolsOf) : words_((count + 63) / 64), rowOf_(pairSlots, noRow) {
        for (std::uint32_t s = 0; s < count; ++s) {
            const auto& symbols = symbolsOf(s);
            const auto length = static_cast<std::size_t>(symbols.size());
            if (length <= 3) shortSpans_.push_back(s);
            if (groups_.empty() || groups_.back().length != length) groups_.push_back({length, s, s, 0});
            groups_.back().end = s + 1;
            for (std::size_t i = 0; i + 1 < length; ++i) {
                const auto a = static_cast<std::uint32_t>(symbols[i]);
                const auto b = static_cast<std::uint32_t>(symbols[i + 1]);
                if (a >= 128 || b >= 128) continue;
                auto& row = rowOf_[pairSlot(a, b)];
                if (row == noRow) {
                    row = static_cast<std::uint16_t>(rows_++);
                    bits_.resize(rows_ * words_, 0);
                }
                bits_[row * words_ + s / 64] |= std::uint64_t{1} << (s % 64);
            }
        }
        // The first group of each length or longer.
        const auto longestLength = groups_.empty() ? 0 : groups_.back().length;
        firstGroupFrom_.assign(longestLength + 2, 0);
        for (std::size_t length = 0, g = 0; length < firstGroupFrom_.size(); ++length) {
            while (g < groups_.size() && groups_[g].length < length) ++g;
            firstGroupFrom_[length] = g;
        }
        // Each group's spans word by word.
        for (auto& g : groups_) {
            g.firstSegment = segments_.size();
            for (std::size_t w = g.begin / 64; w * 64 < g.end; ++w) segments_.push_back({w, spansOfWord(w, g.begin, g.end), g.length});
        }
    }


    // Calls `consider(s)` for every span s that may be within the tolerance of a form of `k`
    // symbols whose ASCII bigrams are `bigrams` (`keyCount` of them, at most 64): those of a
    // comparable length sharing enough of them, and, for a form of at most three symbols, every
    // span of at most three (such a pair may share none). A span may be offered that is not within.
    template <class Consider>
    void forEachCandidate(const std::vector<OrthographicForms::Form::Bigram>& bigrams, std::size_t keyCount, std::size_t k,
                          Consider&& consider) const {
        if (k <= 3)
            for (const auto s : shortSpans_) consider(s);
        if (keyCount == 0) return; // any other span must share one
        const auto [shortest, longestSpan] = comparableRangeOf(k);
        const auto first = groups_.begin() + static_cast<std::ptrdiff_t>(firstGroupFrom(shortest));
        const auto last = groups_.begin() + static_cast<std::ptrdiff_t>(firstGroupFrom(longestSpan + 1));
        if (first == last) return;

        // The rows of the form's bigrams met in the draft, each with how often the form holds it.
        std::array<Row, 64> rows; // NOLINT: filled below as far as rowCount
        std::size_t rowCount = 0;
        std::size_t met = 0;
        for (const auto bigram : bigrams) {
            if (const auto row = rowOf_[bigram.key]; row != noRow) {
                rows[rowCount++] = {bits_.data() + row * words_, bigram.times};
                met += bigram.times;
            }
        }
        // No span shares more than the pairs met in the draft at all.
        bool reachable = false;
        for (auto g = first; g != last && !reachable; ++g) {
            const auto longest = std::max(g->length, k);
            reachable = longest > 3 && neededOf(longest) <= met;
        }
        if (!reachable) return;
        // The count stays below 2^width.
        switch (std::bit_width(keyCount)) {
        case 1: countWords<1>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        case 2: countWords<2>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        case 3: countWords<3>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        case 4: countWords<4>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        case 5: countWords<5>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        case 6: countWords<6>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        default: countWords<7>(rows.data(), rowCount, keyCount, first, last, k, consider); break;
        }
    }

private:
    // The spans of one length: [begin, end).
    struct Group {
        std::size_t length = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        // Its first in `segments_`.
        std::size_t firstSegment = 0;
    };
    // The spans of one length within one word of 64.
    struct Segment {
        std::size_t word = 0;
        std::uint64_t spans = 0;
        std::size_t length = 0;
    };
    static constexpr std::uint16_t noRow = 0xFFFF;
    using Groups = std::vector<Group>;
    // The bits of a bigram's row, and how often the form holds the bigram.
    struct Row {
        const std::uint64_t* bits;
        std::size_t times;
    };

    // Counts the form's bigrams held by each span of the groups [first, last), 64 spans at a time
    // in `Width` words (bit i of every span's count in word i), and offers the spans whose count
    // reaches what their length needs.
    template <std::size_t Width, class Consider>
    void countWords(const Row* rows, std::size_t rowCount, std::size_t keyCount,
                    Groups::const_iterator first, Groups::const_iterator last, std::size_t k, Consider& consider) const {
        auto segment = segments_.begin() + static_cast<std::ptrdiff_t>(first->firstSegment);
        const auto segmentsEnd = last == groups_.end() ? segments_.end()
                                                       : segments_.begin() + static_cast<std::ptrdiff_t>(last->firstSegment);
        // The segments of the groups come word by word, the words in a row.
        for (std::size_t w = segment->word; segment != segmentsEnd; ++w) {
            std::array<std::uint64_t, Width> digits{};
            for (std::size_t r = 0; r < rowCount; ++r) {
                const auto held = rows[r].bits[w];
                const auto times = rows[r].times;
                if (times == 1) {
                    // Adds 1 for each span holding the bigram, unrolled: most bigrams occur once in a form.
                    [&]<std::size_t... B>(std::index_sequence<B...>) {
                        auto carry = held;
                        ((digits[B] ^= carry, carry &= ~digits[B]), ...);
                    }(std::make_index_sequence<Width>{});
                    continue;
                }
                for (std::size_t from = 0; from < Width; ++from) {
                    if (((times >> from) & 1) == 0) continue;
                    // Adds 2^from for each span holding the bigram.
                    auto carry = held;
                    for (std::size_t b = from; b < Width; ++b) {
                        const auto next = digits[b] & carry;
                        digits[b] ^= carry;
                        carry = next;
                    }
                }
            }
            // The spans whose count is at least `needed`, kept for the next segment needing as many.
            std::size_t maskedFor = 0;
            std::uint64_t reaching = 0;
            for (; segment != segmentsEnd && segment->word == w; ++segment) {
                const auto longest = std::max(segment->length, k);
                if (longest <= 3) continue; // short pairs taken above
                const auto needed = neededOf(longest);
                if (needed > keyCount) continue;
                if (needed != maskedFor) {
                    maskedFor = needed;
                    // From the highest bit down: above `needed` already, or equal so far.
                    std::uint64_t above = 0;
                    std::uint64_t equal = ~std::uint64_t{0};
                    [&]<std::size_t... B>(std::index_sequence<B...>) {
                        ((((needed >> (Width - 1 - B)) & 1) != 0
                              ? void(equal &= digits[Width - 1 - B])
                              : void((above |= equal & digits[Width - 1 - B], equal &= ~digits[Width - 1 - B]))),
                         ...);
                    }(std::make_index_sequence<Width>{});
                    reaching = above | equal;
                }
                auto found = reaching & segment->spans;
                while (found != 0) {
                    consider(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(found))));
                    found &= found - 1;
                }
            }
        }
    }

    // The index of the first group of spans of `length` symbols or more.
    std::size_t firstGroupFrom(std::size_t length) const {
        return length < firstGroupFrom_.size() ? firstGroupFrom_[length] : groups_.size();
    }

    // The fewest pairs a span shares with a form within the tolerance when the longer has `longest`
    // symbols (at least one: a span sharing none is never offered).
    static std::size_t neededOf(std::size_t longest) {
        const auto needed = static_cast<long>(longest) - 1 - 2 * static_cast<long>(mostEdits(longest));
        return static_cast<std::size_t>(std::max<long>(1, needed));
    }

    // The bits of word w for spans in [begin, end).
    static std::uint64_t spansOfWord(std::size_t w, std::size_t begin, std::size_t end) {
        const auto low = std::max(begin, w * 64) - w * 64;
        const auto high = std::min(end, w * 64 + 64) - w * 64;
        const auto upTo = high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
        return upTo & ~((std::uint64_t{1} << low) - 1);
    }

    std::size_t words_ = 0;
    std::vector<std::uint32_t> shortSpans_;
    std::vector<Group> groups_;
    std::vector<std::size_t> firstGroupFrom_;
    std::vector<Segment> segments_;
    // Per bigram met, its row of bits (one per span, `words_` words); rows by key.
    std::vector<std::uint16_t> rowOf_;
    std::size_t rows_ = 0;
    std::vector<std::uint64_t> bits_;
};

// The character counts of a text as `CharacterCounts::of` makes them, for a text that passes
// `Text::isBelowCombiningMarks` and holds no CR: there each character is a grapheme of its own, so the
// counts need no segmenting.
TermDistance::CharacterCounts countsOfSeparable(std::string_view text) {
    using Counts = TermDistance::CharacterCounts;
    // The count class of each character below U+0300, as `CharacterCounts::of` finds it.
    static const auto classes = [] {
        std::array<std::uint8_t, 0x300> values{};
        for (std::uint32_t c = 0; c < values.size(); ++c) {
            std::string character;
            if (c < 0x80) {
                character += static_cast<char>(c);
            } else {
                character += static_cast<char>(0xC0 | (c >> 6));
                character += static_cast<char>(0x80 | (c & 0x3F));
            }
            values[c] = static_cast<std::uint8_t>(Text::canonicalHash(character) % std::tuple_size_v<decltype(Counts::counts)>);
        }
        return values;
    }();
    Counts result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
        ++result.length;
        auto& count = result.counts[classes[c]];
        if (count < 255) ++count;
    }
    return result;
}

// The items in order of `lengthOf`, those of equal lengths in the order they came (as
// `std::stable_sort` by length leaves them), placed by counting: lengths are small.
template <class T, class LengthOf>
void stableSortByLength(std::vector<T>& items, LengthOf&& lengthOf) {
    std::size_t longest = 0;
    for (const auto& item : items) longest = std::max(longest, lengthOf(item));
    std::vector<std::size_t> next(longest + 2, 0);
    for (const auto& item : items) ++next[lengthOf(item) + 1];
    for (std::size_t length = 0; length + 1 < next.size(); ++length) next[length + 1] += next[length];
    std::vector<T> sorted(items.size());
    for (auto& item : items) {
        const auto length = lengthOf(item);
        sorted[next[length]++] = std::move(item);
    }
    items = std::move(sorted);
}

// The normalised draft and its spans, ready for the forms: an ASCII span is found through the pairs
// of adjacent characters (bigrams) it shares with a form, any other span by its length.
class Draft {
public:
    Draft(std::string normalized, std::vector<std::string> spans) : normalized_(std::move(normalized)) {
        // The bytes of the draft numbered from 1 (0 for a byte it lacks), so that the pairs of
        // adjacent bytes are keyed in a space no larger than the draft's own bytes make.
        std::uint32_t distinct = 0;
        for (const char c : normalized_)
            if (auto& code = byteCode_[static_cast<unsigned char>(c)]; code == 0) code = static_cast<std::uint16_t>(++distinct);
        byteCodes_ = distinct + 1;
        // The positions of each pair of adjacent bytes, for finding forms in the draft of any script.
        positions_ = Postings(byteCodes_ * byteCodes_, normalized_.size() < 2 ? 0 : normalized_.size() - 1,
                              [&](std::size_t i) { return bigramKey(normalized_[i], normalized_[i + 1]); });
        for (auto& span : spans) {
            if (Text::isASCII(span)) {
                ascii_.push_back(std::move(span));
            } else {
                auto counts = Text::isBelowCombiningMarks(span) && span.find('\r') == std::string::npos
                                  ? countsOfSeparable(span)
                                  : TermDistance::CharacterCounts::of(span);
                other_.push_back({std::move(span), counts});
            }
        }
        // The spans of other scripts by length, for `forEachNear`.
        stableSortByLength(other_, [](const OtherSpan& span) { return static_cast<std::size_t>(span.counts.length); });
        // The ASCII spans by length, so that listings taken span by span come out by length.
        stableSortByLength(ascii_, [](const std::string& span) { return span.size(); });
        // The spans of other scripts by their symbols, where they have one per character; the others
        // are compared with every form.
        for (std::uint32_t s = 0; s < other_.size(); ++s) {
            auto& span = other_[s];
            span.symbols = symbolsOf(span.text);
            if (*span.symbols && (*span.symbols)->size() == span.counts.length) listedOther_.push_back(s);
            else unlistedOther_.push_back(s);
        }
        // The ASCII spans and the listed ones of other scripts in one listing, by length.
        listed_.reserve(ascii_.size() + listedOther_.size());
        for (std::uint32_t s = 0; s < ascii_.size(); ++s) listed_.push_back({s, false, ascii_[s].size()});
        for (const auto s : listedOther_) listed_.push_back({s, true, (*other_[s].symbols)->size()});
        stableSortByLength(listed_, [](const Listed& entry) { return entry.length; });
        listings_ = BigramListings(listed_.size(), [&](std::size_t s) {
            const auto& entry = listed_[s];
            if (entry.other) return SymbolView{nullptr, (*other_[entry.index].symbols)->data(), entry.length};
            return SymbolView{ascii_[entry.index].data(), nullptr, entry.length};
        });
    }

    bool empty() const { return ascii_.empty() && other_.empty(); }

    // Whether the normalised draft contains the form.
    bool contains(const OrthographicForms::Form& form) const {
        if (form.text.size() < 2) return normalized_.find(form.text) != std::string::npos;
        // Through the occurrences of the form's rarest bigram.
        std::size_t rarest = 0;
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i + 1 < form.text.size(); ++i) {
            const auto count = positions_.count(bigramKey(form.text[i], form.text[i + 1]));
            if (count < fewest) {
                fewest = count;
                rarest = i;
            }
        }
        bool found = false;
        positions_.forEach(bigramKey(form.text[rarest], form.text[rarest + 1]), [&](std::uint32_t at) {
            if (found || at < rarest) return;
            const auto start = at - rarest;
            found = normalized_.compare(start, form.text.size(), form.text) == 0;
        });
        return found;
    }

    // Calls `take(distance)` for every span whose length can be and whose distance is within the
    // tolerance of the form.
    template <class Take>
    void forEachNear(const OrthographicForms::Form& form, Take&& take) const {
        const auto k = static_cast<std::size_t>(form.length);
        const auto within = [&](std::size_t spanLength) { return comparableLengths(spanLength, k); };
        // Spans of other scripts, and every span for a form of another script. The form's counts
        // and symbols are made once, on the first span that needs them; the spans' once per draft.
        std::optional<TermDistance::CharacterCounts> formCounted;
        std::optional<std::optional<Symbols>> formSymbols;
        // The form's symbol pattern is made in the draft's own slot.
        bool formPatterned = false;
        const auto compare = [&](std::string_view span, std::size_t spanLength, const TermDistance::CharacterCounts& spanCounts,
                                 const std::optional<Symbols>& spanSymbols) {
            if (!within(spanLength)) return;
            const auto longest = static_cast<double>(std::max(spanLength, k));
            if (span == form.text) return take(0.0);
            if (!formCounted) formCounted = form.ascii ? TermDistance::CharacterCounts::of(form.text) : form.counts;
            if (static_cast<double>(spanCounts.editLowerBound(*formCounted)) / longest > tolerance) return;
            if (!formSymbols) {
                formSymbols = form.ascii ? symbolsOf(form.text) : form.symbols;
                if (*formSymbols) {
                    symbolPattern_.emplace(**formSymbols);
                    formPatterned = true;
                }
            }
            // Beyond the most edits the tolerance allows, the count found is enough to refuse.
            const auto most = static_cast<int>(mostEdits(std::max(spanLength, k)));
            int edits = 0;
            if (!spanSymbols || !*formSymbols) edits = Phonetics::levenshtein(span, form.text);
            else if (formPatterned && symbolPattern_->usable()) edits = symbolPattern_->editDistanceWithin(*spanSymbols, most);
            else edits = Phonetics::symbolEditDistanceWithin(*spanSymbols, **formSymbols, most);
            const double d = static_cast<double>(edits) / longest;
            if (d <= tolerance) take(d);
        };
        const auto compareOther = [&](std::uint32_t s) {
            const auto& span = other_[s];
            compare(span.text, span.counts.length, span.counts, *span.symbols);
        };
        const auto compareAscii = [&](std::size_t s) { compare(ascii_[s], ascii_[s].size(), asciiCounts(s), asciiSymbols(s)); };
        const bool keyed = form.keyed;
        const auto& keys = form.bigrams;
        const auto keyCount = static_cast<std::size_t>(form.bigramCount);

        if (form.ascii) {
            // An ASCII form shares no bigram with a span but through its ASCII symbols.
            if (keyed) nearAscii(form, keys, keyCount, take, compareOther);
            else nearAnyAscii(form, take); // a form too long for the table
        }
        if (form.ascii && keyed) {
            for (const auto s : unlistedOther_) compareOther(s);
        } else {
            // The spans of other scripts are in order of length: only those of a comparable length.
            std::size_t shortest = k;
            while (shortest > 0 && within(shortest - 1)) --shortest;
            const auto first = std::lower_bound(other_.begin(), other_.end(), shortest,
                                                [](const OtherSpan& span, std::size_t length) { return span.counts.length < length; });
            for (auto it = first; it != other_.end() && within(it->counts.length); ++it)
                compareOther(static_cast<std::uint32_t>(it - other_.begin()));
        }
        if (form.ascii) return;
        if (keyed) {
            listings_.forEachCandidate(keys, keyCount, k, [&](std::uint32_t s) {
                if (!listed_[s].other) compareAscii(listed_[s].index); // the others by length above
            });
        } else {
            for (std::size_t s = 0; s < ascii_.size(); ++s) compareAscii(s);
        }
    }

private:
    // Keys to the ascending numbers listed under them.
    class Postings {
    public:
        Postings() = default;
        // Keys below `keySpace`.
        template <class KeyOf>
        Postings(std::size_t keySpace, std::size_t count, KeyOf&& keyOf) : start_(keySpace + 1, 0), items_(count) {
            for (std::size_t i = 0; i < count; ++i) ++start_[keyOf(i) + 1];
            for (std::size_t k = 0; k < keySpace; ++k) start_[k + 1] += start_[k];
            auto next = start_;
            for (std::size_t i = 0; i < count; ++i) items_[next[keyOf(i)]++] = static_cast<std::uint32_t>(i);
        }
        std::size_t count(std::uint32_t key) const { return start_.empty() ? 0 : start_[key + 1] - start_[key]; }
        template <class Visit>
        void forEach(std::uint32_t key, Visit&& visit) const {
            if (start_.empty()) return;
            for (auto i = start_[key]; i < start_[key + 1]; ++i) visit(items_[i]);
        }

    private:
        std::vector<std::uint32_t> start_;
        std::vector<std::uint32_t> items_;
    };

    using Symbols = std::vector<std::uint32_t>;

    struct OtherSpan {
        std::string text;
        TermDistance::CharacterCounts counts;
        // Nothing when the shared table is full.
        std::optional<std::optional<Symbols>> symbols;
    };

    // The shared symbols of a text (its bytes for ASCII), or nothing when the shared table is full.
    static std::optional<Symbols> symbolsOf(std::string_view text) {
        if (Text::isASCII(text) && text.find('\r') == std::string_view::npos) return Symbols(text.begin(), text.end());
        return Phonetics::sharedSymbols(text);
    }
    // The counts and symbols of an ASCII span, made on first use.
    const TermDistance::CharacterCounts& asciiCounts(std::size_t s) const {
        if (asciiCounts_.empty()) asciiCounts_.resize(ascii_.size());
        if (!asciiCounts_[s]) asciiCounts_[s] = TermDistance::CharacterCounts::of(ascii_[s]);
        return *asciiCounts_[s];
    }
    const std::optional<Symbols>& asciiSymbols(std::size_t s) const {
        if (asciiSymbols_.empty()) asciiSymbols_.resize(ascii_.size());
        if (!asciiSymbols_[s]) asciiSymbols_[s] = symbolsOf(ascii_[s]);
        return *asciiSymbols_[s];
    }

    // The ASCII spans near an ASCII form whose bigrams are `keys` (ascending).
    template <class Take, class CompareOther>
    void nearAscii(const OrthographicForms::Form& form, const std::vector<OrthographicForms::Form::Bigram>& keys,
                   std::size_t keyCount, Take&& take, CompareOther&& compareOther) const {
        const auto& text = form.text;
        const auto k = text.size();
        // Made on the first span that needs it (most forms meet none), in the draft's own slot.
        bool patternMade = false;
        const auto distance = [&](const std::string& span) {
            const auto longest = std::max(span.size(), k);
            if (!patternMade) {
                textPattern_.emplace(text);
                patternMade = true;
            }
            const auto& pattern = *textPattern_;
            const auto edits = pattern.usable() ? pattern.editDistanceWithin(span, static_cast<int>(mostEdits(longest)))
                                                : Phonetics::levenshtein(span, text);
            return static_cast<double>(edits) / static_cast<double>(longest);
        };
        std::optional<TermDistance::CharacterCounts> formCounted;
        const auto consider = [&](std::uint32_t listed) {
            const auto s = listed_[listed].index;
            if (listed_[listed].other) return compareOther(s);
            const auto& span = ascii_[s];
            if (!comparableLengths(span.size(), k)) return;
            if (span == text) return take(0.0);
            // The counts of characters bound the distance from below, for far less work.
            if (!formCounted) formCounted = TermDistance::CharacterCounts::of(text);
            const auto longest = static_cast<double>(std::max(span.size(), k));
            if (static_cast<double>(asciiCounts(s).editLowerBound(*formCounted)) / longest > tolerance) return;
            const double d = distance(span);
            if (d <= tolerance) take(d);
        };
        listings_.forEachCandidate(keys, keyCount, k, consider);
    }

    // Every ASCII span of a comparable length (for a form of more than 64 characters).
    template <class Take>
    void nearAnyAscii(const OrthographicForms::Form& form, Take&& take) const {
        const auto k = form.text.size();
        for (const auto& span : ascii_) {
            if (!comparableLengths(span.size(), k)) continue;
            const auto longest = static_cast<double>(std::max(span.size(), k));
            const double d = static_cast<double>(Phonetics::levenshtein(span, form.text)) / longest;
            if (d <= tolerance) take(d);
        }
    }

    std::string normalized_;
    // The key of a pair of adjacent bytes: a pair of bytes the draft holds has one of its own, any
    // other pair one that no pair of the draft has.
    std::uint32_t bigramKey(char a, char b) const {
        return byteCode_[static_cast<unsigned char>(a)] * byteCodes_ + byteCode_[static_cast<unsigned char>(b)];
    }

    std::array<std::uint16_t, 256> byteCode_{};
    std::uint32_t byteCodes_ = 1;
    Postings positions_;
    std::vector<std::string> ascii_;
    // The ASCII spans and the listed spans of other scripts, as `listings_` numbers them.
    struct Listed {
        std::uint32_t index = 0;
        bool other = false;
        std::size_t length = 0;
    };
    std::vector<Listed> listed_;
    BigramListings listings_;
    std::vector<OtherSpan> other_;
    // The spans of other scripts listed by their bigrams (by position in `other_`), and the rest.
    std::vector<std::uint32_t> listedOther_;
    std::vector<std::uint32_t> unlistedOther_;
    // The patterns of the form being compared, kept here so that a form meeting no span pays nothing.
    mutable std::optional<TermDistance::TextPattern> textPattern_;
    mutable std::optional<Phonetics::SymbolPattern> symbolPattern_;
    mutable std::vector<std::optional<TermDistance::CharacterCounts>> asciiCounts_;
    mutable std::vector<std::optional<std::optional<Symbols>>> asciiSymbols_;
};

} // namespace

std::string DictionaryApplier::orthoNormalize(std::string_view text) {
    if (Text::isASCII(text)) {
        // Composed already, and every byte a character.
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            const char lower = Text::asciiLowered(c);
            if (isLetterOrNumber(std::string_view(&lower, 1))) out += lower;
        }
        return out;
    }
    const auto lowered = Text::lowercased(Text::nfc(text));
    std::string out;
    out.reserve(lowered.size());
    GraphemeWalk::forEach(lowered, [&](std::string_view character, char32_t) {
        if (isLetterOrNumber(character)) out += character;
    });
    return out;
}

std::vector<std::string> DictionaryApplier::orthoSpans(std::string_view draft, bool cjk) {
    // The spans once each, in the order first made.
    std::vector<std::string> spans;
    TextPositions seen;
    const auto insert = [&](std::string_view span) {
        if (seen.tryEmplace(span, static_cast<std::uint32_t>(spans.size())) == spans.size()) spans.emplace_back(span);
    };
    if (cjk) {
        const auto normalized = orthoNormalize(draft);
        const auto characters = Text::graphemes(normalized);
        const auto longest = std::min(characters.size(), maxCjkSpanCharacters);
        seen.reserve(characters.size() * longest, 0);
        spans.reserve(characters.size() * longest);
        for (std::size_t start = 0; start < characters.size(); ++start) {
            std::string span;
            for (std::size_t length = 1; length <= longest && start + length <= characters.size(); ++length) {
                span += characters[start + length - 1];
                insert(span);
            }
        }
        return spans;
    }
    const auto words = Tokenizer::words(draft);
    seen.reserve(words.size() * maxSpanWords, 0);
    spans.reserve(words.size() * maxSpanWords);
    // Each word normalised once where that is enough: nothing joins across the space between
    // two words written in characters before the combining marks, so a run of such words
    // normalises to its words' forms one after the other. Any other run is normalised whole.
    std::vector<std::string> normalizedWords(words.size());
    std::vector<std::uint8_t> separable(words.size(), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        separable[i] = Text::isBelowCombiningMarks(words[i]) ? 1 : 0;
        if (separable[i] != 0) normalizedWords[i] = orthoNormalize(words[i]);
    }
    for (std::size_t start = 0; start < words.size(); ++start) {
        std::string joined;
        bool together = true;
        for (std::size_t length = 1; length <= maxSpanWords && start + length <= words.size(); ++length) {
            together = together && separable[start + length - 1] != 0;
            if (together) {
                joined += normalizedWords[start + length - 1];
                if (!joined.empty()) insert(joined);
            } else if (const auto span = orthoNormalize(joinedWords(words, start, length)); !span.empty()) {
                insert(span);
            }
        }
    }
    return spans;
}

std::vector<CleanupHint> DictionaryApplier::orthographicCandidateHints(std::string_view draft,
                                                                       const UserDictionary& dict, bool cjk) const {
    const auto normalizedDraft = orthoNormalize(draft);
    if (normalizedDraft.empty()) return {};
    const auto shared = dict.allShared();
    const auto& entries = *shared;
    std::vector<Position> eligible;
    for (std::size_t p = 0; p < entries.size(); ++p)
        if (entries[p].isEnforced()) eligible.push_back(static_cast<Position>(p));
    if (eligible.empty()) return {};
    const Draft spans(normalizedDraft, orthoSpans(draft, cjk));
    if (spans.empty()) return {};
    const std::size_t minLength = cjk ? 2 : 3;
    const auto& normalized = formsOf(*indexCache->indexOfShared(shared), entries);

    std::vector<OrthoMatch> matches;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> usedSurfaces;
    for (const auto p : eligible) {
        const auto& entry = entries[p];
        const auto termLength = normalized.termLength[p];
        bool exact = false;
        double coverage = 0;
        double best = std::numeric_limits<double>::max();
        for (auto f = normalized.begin[p]; f < normalized.begin[p + 1]; ++f) {
            const auto& form = normalized.forms[f];
            const auto length = static_cast<std::size_t>(form.length);
            if (length < minLength) continue;
            const double share = std::min(static_cast<double>(length) / static_cast<double>(termLength), 1.0);
            if (spans.contains(form)) {
                coverage = exact ? std::max(coverage, share) : share;
                exact = true;
                best = 0;
                if (share >= 1) break;
                continue;
            }
            if (exact) continue;
            // For each span within the tolerance: the smallest distance wins, and a form whose span
            // was taken raises the coverage to at least its own share.
            spans.forEachNear(form, [&](double d) {
                if (d < best || (d == best && coverage < share)) {
                    coverage = std::max(coverage, share);
                    best = d;
                }
            });
        }
        if (!exact && best > tolerance) continue;
        if (!usedSurfaces.insert(normalizedSurface(entry.canonical)).second) continue;

        CleanupHint hint;
        hint.canonical = entry.canonical;
        hint.soundsLike = entry.firstVariants();
        hint.trust = HintTrust::high;
        matches.push_back({std::move(hint), exact, exact ? 0.0 : best, coverage, entry.canonical});
    }

    std::stable_sort(matches.begin(), matches.end(), [](const OrthoMatch& a, const OrthoMatch& b) {
        if (a.exact != b.exact) return a.exact;
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.coverage != b.coverage) return a.coverage > b.coverage;
        return a.canonical < b.canonical;
    });
    const auto count = std::min(matches.size(), static_cast<std::size_t>(std::max(0, maxOrthographicCleanupHints)));
    std::vector<CleanupHint> hints;
    hints.reserve(count);
    for (std::size_t i = 0; i < count; ++i) hints.push_back(std::move(matches[i].hint));
    return hints;
}

} // namespace scrivet
