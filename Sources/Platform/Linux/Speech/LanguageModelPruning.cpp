/*
 * Reads a quantized trie language model into plain sorted tables, one for each n-gram order, thins
 * them out and writes them as ARPA text. Reading first checks the whole layout, then walks the
 * trie from the unigrams upwards, keeping the n-grams made of kept words alone. Dropping scores
 * each n-gram by what its loss would change, and leaves the old backoff weights in place, so
 * renormalising comes after it and before writing. Lookups are binary searches, so each step must
 * leave the tables sorted by last word first. Scores in the tables are base-10 logarithms.
 */
#include "Platform/Linux/Speech/LanguageModelPruning.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace scrivet {

namespace {

// The file: this title, the order (one byte), the n-gram count of each order (32 bits each), the
// kind of quantization (1: 16-bit indices into tables of 65,536 values), a probability and a backoff
// table for each middle order and a probability table for the highest; the unigrams (probability,
// backoff, first successor) with one more giving the end of the last one's successors; for each
// higher order a bit-packed array of entries (the word before, the backoff and probability indices,
// the first successor), one more than its n-grams, then eight bytes of padding; last the words, a
// 32-bit length then each word ended by a zero byte. Numbers are little-endian; scores are in units
// of the engine's log base. N-grams hang off their last word: an entry's successors are the n-grams
// one word longer on the left.
constexpr std::string_view title = "Trie Language Model";
constexpr std::uint32_t quantizedIndices = 1;
constexpr std::size_t tableValues = 65'536;
constexpr std::size_t tableBytes = tableValues * 4;
constexpr std::size_t unigramBytes = 12;
constexpr unsigned quantBits = 16;
static_assert(std::endian::native == std::endian::little, "the file's numbers are read as they lie");

[[noreturn]] void damaged(const std::string& what) {
    throw ScrivetError::decoding("the language model file is damaged: " + what);
}

// Copies the bytes because the fields follow a title of odd length and need not be aligned. The
// caller has checked that four bytes are there.
std::uint32_t u32At(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

float f32At(std::string_view bytes, std::size_t at) { return std::bit_cast<float>(u32At(bytes, at)); }

// The width that holds the value itself, not just the indices below it, since a successor field
// may equal the next order's count: 7 takes 3 bits, 8 takes 4. Zero still takes one bit.
unsigned bitsFor(std::uint64_t value) { return std::max(1u, static_cast<unsigned>(std::bit_width(value))); }

// One order's bit-packed entries.
struct PackedLevel {
    std::size_t offset = 0; // of its first byte
    std::uint32_t count = 0;
    unsigned wordBits = 0;
    unsigned nextBits = 0; // zero for the highest order
    // With 15 word bits and 21 successor bits a middle entry takes 15 + 32 + 21 = 68 bits; an
    // entry of the highest order has neither backoff nor successor and takes 15 + 16 = 31.
    unsigned entryBits() const { return wordBits + quantBits * (nextBits ? 2 : 1) + nextBits; }
    std::uint64_t bytes() const { return (std::uint64_t(count + 1) * entryBits() + 7) / 8 + 8; }
};

// Where each part of the file begins. The words are views into the file's bytes, which must
// outlive the layout.
struct Layout {
    std::vector<std::uint32_t> counts;
    std::size_t tables = 0;   // the first table's offset
    std::size_t unigrams = 0; // offset
    std::vector<PackedLevel> levels; // levels[m - 1] holds the n-grams of order m + 1
    std::vector<std::string_view> words;
};

// Walks the file from front to back and throws at the first part that does not fit, so the readers
// below can use the offsets without checking them again. It checks sizes and words; the successor
// ranges and word numbers inside the entries are checked while they are read.
Layout layoutOf(std::string_view bytes) {
    if (bytes.size() > largestBinaryLanguageModel) damaged("it is larger than any language model");
    if (bytes.substr(0, title.size()) != title) damaged("it has no trie language model title");
    std::size_t at = title.size();
    // Compares with what is left rather than adding to the offset, so a huge size cannot overflow.
    // The offset moves only past parts that passed this check, so the subtraction cannot go below
    // zero.
    const auto need = [&](std::uint64_t size, const char* what) {
        if (size > bytes.size() - at) damaged(std::string("it ends inside ") + what);
    };
    need(1, "the order");
    const std::size_t order = static_cast<unsigned char>(bytes[at++]);
    if (order < 2 || order > highestLanguageModelOrder) damaged("its order is " + std::to_string(order));
    Layout layout;
    need(4 * order + 4, "the counts");
    for (std::size_t m = 0; m < order; ++m, at += 4) layout.counts.push_back(u32At(bytes, at));
    if (layout.counts[0] == 0) damaged("it has no words");
    if (u32At(bytes, at) != quantizedIndices) damaged("its quantization is not one this reader knows");
    at += 4;
    // Two for each middle order and one for the highest: 3 tables for order 3, 1 for order 2.
    const std::uint64_t tables = 2 * (order - 2) + 1;
    need(tables * tableBytes, "the quantization tables");
    layout.tables = at;
    at += tables * tableBytes;
    need((std::uint64_t(layout.counts[0]) + 1) * unigramBytes, "the unigrams");
    layout.unigrams = at;
    at += (std::size_t(layout.counts[0]) + 1) * unigramBytes;
    const unsigned wordBits = bitsFor(layout.counts[0]);
    for (std::size_t m = 1; m < order; ++m) {
        PackedLevel level{.offset = at, .count = layout.counts[m], .wordBits = wordBits,
                          .nextBits = m + 1 < order ? bitsFor(layout.counts[m + 1]) : 0u};
        need(level.bytes(), "the n-grams");
        at += level.bytes();
        layout.levels.push_back(level);
    }
    need(4, "the words' length");
    const std::uint32_t length = u32At(bytes, at);
    at += 4;
    if (length != bytes.size() - at) damaged("its words do not end the file");
    auto words = bytes.substr(at);
    while (!words.empty()) {
        const auto end = words.find('\0');
        if (end == std::string_view::npos) damaged("its last word has no end");
        const auto word = words.substr(0, end);
        if (word.empty()) damaged("it holds an empty word");
        if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
            damaged("a word holds a blank or a control character");
        layout.words.push_back(word);
        // One word too many is enough to fail the count below, so a damaged file cannot make the
        // list grow further.
        if (layout.words.size() > layout.counts[0]) break;
        words.remove_prefix(end + 1);
    }
    if (layout.words.size() != layout.counts[0]) damaged("its words are not as many as its unigrams");
    return layout;
}

// Reads the fields of a bit-packed array (the padding after it makes each 8-byte read safe).
class PackedReader {
public:
    PackedReader(std::string_view bytes, const PackedLevel& level) : base_(bytes.data() + level.offset), level_(level) {}
    std::uint32_t word(std::size_t entry) const { return field(entry, 0, level_.wordBits); }
    std::uint32_t backoffIndex(std::size_t entry) const { return field(entry, level_.wordBits, quantBits); }
    std::uint32_t probabilityIndex(std::size_t entry) const {
        return field(entry, level_.wordBits + (level_.nextBits ? quantBits : 0), quantBits);
    }
    std::uint32_t next(std::size_t entry) const {
        return field(entry, level_.wordBits + 2 * quantBits, level_.nextBits);
    }

private:
    // Loads the eight bytes around the field, shifts off the bits before it and masks the rest. At
    // most 7 bits come before it and a field has at most 32, so one load covers it. Entry 3 of
    // 31-bit entries, from bit 15: 3 * 31 + 15 = 108, which is byte 13, shifted by 4.
    std::uint32_t field(std::size_t entry, unsigned from, unsigned bits) const {
        const std::uint64_t bit = std::uint64_t(entry) * level_.entryBits() + from;
        std::uint64_t word = 0;
        std::memcpy(&word, base_ + bit / 8, 8);
        return static_cast<std::uint32_t>((word >> (bit % 8)) & ((std::uint64_t(1) << bits) - 1));
    }
    const char* base_;
    PackedLevel level_;
};

// Turns the file's scores into base-10 logarithms. It holds the layout by reference, so the layout
// must outlive it.
class Scores {
public:
    Scores(std::string_view bytes, const Layout& layout, double log10PerUnit)
        : bytes_(bytes), layout_(layout), scale_(log10PerUnit) {}
    // Infinities, NaN and absurdly large scores are refused here, before they can spread through
    // the sums and powers of the pruning.
    float value(float units) const {
        const double value = units * scale_;
        if (!std::isfinite(value) || std::abs(value) > 1e6) damaged("it holds a score out of range");
        return static_cast<float>(value);
    }
    float unigramProbability(std::size_t word) const { return value(f32At(bytes_, layout_.unigrams + word * unigramBytes)); }
    float unigramBackoff(std::size_t word) const { return value(f32At(bytes_, layout_.unigrams + word * unigramBytes + 4)); }
    std::uint32_t unigramNext(std::size_t word) const { return u32At(bytes_, layout_.unigrams + word * unigramBytes + 8); }
    // The tables of the n-grams of order m + 1 (m from 1): a middle order's probability then backoff
    // table, the highest order's probability table last.
    float probability(std::size_t m, std::uint32_t index) const { return tableValue(2 * (m - 1), index); }
    // For middle orders only: in a file of order 3, m = 2 would name table 3, which is past the
    // last table and into the unigrams.
    float backoff(std::size_t m, std::uint32_t index) const { return tableValue(2 * (m - 1) + 1, index); }

private:
    float tableValue(std::size_t table, std::uint32_t index) const {
        return value(f32At(bytes_, layout_.tables + table * tableBytes + std::size_t(index) * 4));
    }
    std::string_view bytes_;
    const Layout& layout_;
    double scale_;
};

// Checks that successors' ranges start at the first entry of the next order and end within it (the
// engine's files may count a few more n-grams than they hold); returns how many it holds.
std::uint32_t checkRanges(std::uint32_t first, std::uint32_t last, std::uint32_t nextCount, const char* what) {
    if (first != 0 || last > nextCount) damaged(std::string("its ") + what + " are out of the next order");
    return last;
}

// Compares from the last word back to the first, the order the tables are sorted in: {5, 2} comes
// before {1, 3} because 2 is less than 3.
int compareReversed(const std::uint32_t* a, const std::uint32_t* b, std::size_t order) {
    for (std::size_t i = order; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Sorts the n-grams by their last word, then the one before it, and so on, keeping the first of equal ones.
void sortAndDeduplicate(NGramTable& table) {
    const auto before = [&table](std::size_t a, std::size_t b) {
        return compareReversed(table.ngram(a), table.ngram(b), table.order) < 0;
    };
    bool sorted = true;
    // Each n-gram must come strictly before the next, so two equal neighbours also lead to the
    // sort and are reduced to one.
    for (std::size_t index = 1; index < table.size() && sorted; ++index) sorted = before(index - 1, index);
    if (sorted) return;
    std::vector<std::size_t> order(table.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    // Stable, so among equal n-grams the one that came first in the table stays first and is the
    // one kept.
    std::stable_sort(order.begin(), order.end(), before);
    NGramTable result{.order = table.order};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto index = order[i];
        // Neighbours are in order, so one that does not come before the next is equal to it. The
        // comparison also holds when the neighbour was itself skipped.
        if (i > 0 && !before(order[i - 1], index)) continue;
        result.words.insert(result.words.end(), table.ngram(index), table.ngram(index) + table.order);
        result.probabilities.push_back(table.probabilities[index]);
        result.backoffs.push_back(table.backoffs[index]);
    }
    table = std::move(result);
}

} // namespace

// Gives the words in the file's order without reading the n-grams above them. Probabilities are
// not capped at 0 here, as readBinaryLanguageModel does.
std::vector<std::pair<std::string, float>> unigramsOfBinaryLanguageModel(std::string_view bytes, double log10PerUnit) {
    const auto layout = layoutOf(bytes);
    const Scores scores(bytes, layout, log10PerUnit);
    std::vector<std::pair<std::string, float>> unigrams;
    unigrams.reserve(layout.words.size());
    for (std::size_t word = 0; word < layout.words.size(); ++word)
        unigrams.emplace_back(layout.words[word], scores.unigramProbability(word));
    return unigrams;
}

// Builds the tables one order at a time, each from the successors of the order before. Words that
// `keep` refuses are dropped with every n-gram that holds them, and the others get new numbers
// without gaps. Damage met on the way throws, even among entries that would be dropped.
NGramModel readBinaryLanguageModel(std::string_view bytes, double log10PerUnit,
                                   const std::function<bool(std::string_view, float)>& keep) {
    const auto layout = layoutOf(bytes);
    const Scores scores(bytes, layout, log10PerUnit);
    const std::size_t words = layout.counts[0];
    NGramModel model;
    model.orders.resize(layout.counts.size());
    for (std::size_t m = 0; m < model.orders.size(); ++m) model.orders[m].order = m + 1;

    // The kept words, numbered anew in their order; the unigrams among them.
    std::vector<std::int64_t> renumbered(words, -1);
    std::unordered_set<std::string_view> seen;
    auto& unigrams = model.orders[0];
    // For each entry of the order before, its row in that order's table, or -1 when it was
    // dropped. For unigrams the row is the new word number.
    std::vector<std::int64_t> keptParent(words, -1);
    for (std::size_t word = 0; word < words; ++word) {
        if (word > 0 && scores.unigramNext(word) < scores.unigramNext(word - 1)) damaged("its unigrams' successors go back");
        // A logarithm above 0 would be a probability above 1. `keep` is given the capped value
        // too.
        const auto probability = std::min(scores.unigramProbability(word), 0.0f);
        if (!keep(layout.words[word], probability)) continue;
        if (!seen.insert(layout.words[word]).second) damaged("it holds a word twice");
        renumbered[word] = static_cast<std::int64_t>(model.vocabulary.size());
        keptParent[word] = renumbered[word];
        unigrams.words.push_back(static_cast<std::uint32_t>(model.vocabulary.size()));
        unigrams.probabilities.push_back(probability);
        unigrams.backoffs.push_back(scores.unigramBackoff(word));
        model.vocabulary.emplace_back(layout.words[word]);
    }
    // The extra unigram after the last word closes that word's range, so it must not go back
    // either.
    if (scores.unigramNext(words) < scores.unigramNext(words - 1)) damaged("its unigrams' successors go back");
    std::uint32_t held = checkRanges(scores.unigramNext(0), scores.unigramNext(words), layout.counts[1], "unigrams' successors");

    // Each order from the one before: a parent's successors are its n-gram with one more word on the left.
    std::function<std::uint32_t(std::size_t)> parentNext = [&](std::size_t word) { return scores.unigramNext(word); };
    std::size_t parents = words;
    std::optional<PackedReader> parentReader;
    for (std::size_t m = 1; m < layout.counts.size(); ++m) {
        const auto& level = layout.levels[m - 1];
        const PackedReader reader(bytes, level);
        const bool middle = level.nextBits != 0;
        // Only the entries the order before points to, which may be fewer than the level's count.
        // The entry just after them is still there to read, and its successor field ends the last
        // range.
        const std::uint32_t entries = held;
        if (middle) held = checkRanges(reader.next(0), reader.next(entries), layout.counts[m + 1], "n-grams' successors");
        auto& table = model.orders[m];
        const auto& shorter = model.orders[m - 1];
        std::vector<std::int64_t> kept(entries, -1);
        for (std::size_t parent = 0; parent < parents; ++parent) {
            // A parent's range runs from its own successor field up to the next parent's; equal
            // values mean that it has none.
            const auto begin = parentNext(parent), end = parentNext(parent + 1);
            if (end < begin || end > entries) damaged("its successors' ranges are out of order");
            for (std::size_t entry = begin; entry < end; ++entry) {
                const auto word = reader.word(entry);
                if (word >= words) damaged("an n-gram names a word it does not have");
                if (middle && reader.next(entry + 1) < reader.next(entry))
                    damaged("its n-grams' successors go back");
                // The parent already stands for all the other words, so this test of the new one
                // covers the whole n-gram.
                if (keptParent[parent] < 0 || renumbered[word] < 0) continue;
                kept[entry] = static_cast<std::int64_t>(table.size());
                table.words.push_back(static_cast<std::uint32_t>(renumbered[word]));
                // The new word goes to the left of the parent's: parent "b c" with word "a" gives
                // "a b c". The row in keptParent is the one the shorter table was filled at, so no
                // table may be sorted before all of them are built.
                const auto* longest = shorter.ngram(static_cast<std::size_t>(keptParent[parent]));
                table.words.insert(table.words.end(), longest, longest + m);
                table.probabilities.push_back(std::min(scores.probability(m, reader.probabilityIndex(entry)), 0.0f));
                table.backoffs.push_back(middle ? scores.backoff(m, reader.backoffIndex(entry)) : 0.0f);
            }
        }
        // Keeps a copy that outlives this turn of the loop, because the next turn reads its
        // parents' ranges through it.
        parentReader.emplace(reader);
        parentNext = [&parentReader](std::size_t entry) { return parentReader->next(entry); };
        keptParent = std::move(kept);
        parents = entries;
    }
    // The engine's own files hold a few successors out of order and the odd one twice.
    for (auto& table : model.orders) sortAndDeduplicate(table);
    return model;
}

// Gives the n-gram's row, or the largest size_t when it is not there. The search relies on the
// tables being sorted by compareReversed.
std::size_t NGramModel::find(const std::uint32_t* ngram, std::size_t order) const {
    if (order == 0 || order > orders.size()) return std::numeric_limits<std::size_t>::max();
    const auto& table = orders[order - 1];
    // Unigrams are numbered in the order they are stored, so a word's number is its row.
    if (order == 1) return ngram[0] < table.size() ? ngram[0] : std::numeric_limits<std::size_t>::max();
    std::size_t low = 0, high = table.size();
    while (low < high) {
        const auto middle = low + (high - low) / 2;
        const int compared = compareReversed(table.ngram(middle), ngram, order);
        if (compared == 0) return middle;
        if (compared < 0) low = middle + 1;
        else high = middle;
    }
    return std::numeric_limits<std::size_t>::max();
}

// Looks for the longest n-gram first and drops the leftmost context word after each miss, adding
// that context's backoff weight when it has one. For "a b c" with no such trigram the result is
// the weight of "a b" plus the score of "b c". A context longer than the model can use is
// shortened without a weight.
double NGramModel::log10Probability(const std::uint32_t* context, std::size_t contextSize, std::uint32_t word) const {
    double backedOff = 0;
    std::array<std::uint32_t, highestLanguageModelOrder> ngram{};
    for (;; ++context, --contextSize) {
        if (contextSize + 1 <= orders.size()) {
            std::copy(context, context + contextSize, ngram.begin());
            ngram[contextSize] = word;
            if (const auto found = find(ngram.data(), contextSize + 1); found != std::numeric_limits<std::size_t>::max())
                return backedOff + orders[contextSize].probabilities[found];
        }
        // Reached only for a word outside the vocabulary, since the search above finds any other;
        // at() then throws std::out_of_range.
        if (contextSize == 0) return backedOff + orders[0].probabilities.at(word);
        if (contextSize <= orders.size())
            if (const auto found = find(context, contextSize); found != std::numeric_limits<std::size_t>::max())
                backedOff += orders[contextSize - 1].backoffs[found];
    }
}

// Scores each n-gram above the unigrams by its probability in running text times what it gains
// over backing off. An n-gram with context -3, own score -1 and backed-off score -2 gets 10^-4 * 1
// = 0.0001. One that scores lower than its backoff gets a negative value and is among the first to
// go. The unigrams all stay.
NGramModel withLeastTellingNGramsDropped(NGramModel model, std::size_t kept) {
    constexpr auto none = std::numeric_limits<std::size_t>::max();
    std::vector<std::vector<float>> scores(model.orders.size());
    std::vector<float> all;
    // A sentence's start is certain, whatever its own probability says.
    const auto start = std::ranges::find(model.vocabulary, "<s>") - model.vocabulary.begin();
    for (std::size_t m = 1; m < model.orders.size(); ++m) {
        const auto& table = model.orders[m];
        auto& scored = scores[m];
        scored.reserve(table.size());
        for (std::size_t index = 0; index < table.size(); ++index) {
            const auto* ngram = table.ngram(index);
            double context = 0; // log10 of the context's own probability
            // The context's words are scored one after another, each given those before it; the
            // last word is left out because `own` covers it.
            for (std::size_t i = 0; i < m; ++i)
                if (ngram[i] != start) context += model.log10Probability(ngram, i, ngram[i]);
            const auto at = model.find(ngram, m);
            // What the model would answer without this n-gram: the context's weight, or 0 when the
            // context is not listed, plus the score from the shorter context.
            const double backedOff = (at == none ? 0.0 : model.orders[m - 1].backoffs[at]) +
                                     model.log10Probability(ngram + 1, m - 1, ngram[m]);
            const double own = table.probabilities[index];
            scored.push_back(static_cast<float>(std::pow(10.0, context + own) * (own - backedOff)));
        }
        all.insert(all.end(), scored.begin(), scored.end());
    }
    if (kept >= all.size()) return model;
    // After this, all[kept] is the largest score that must go. Only scores strictly above it stay,
    // so ties with it fall too: with 5, 4, 4, 1 and kept = 2 the limit is 4 and only the 5 stays
    // on its score. The n-grams that longer ones need are added later, so the result can be
    // smaller or larger than `kept`.
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), std::greater<>());
    const float least = all[kept];
    all = {};
    // What stays, the longest first so that the shorter n-grams they need stay with them.
    std::vector<std::vector<bool>> stays(model.orders.size());
    for (std::size_t m = model.orders.size(); m-- > 1;) {
        auto& marks = stays[m];
        marks.resize(model.orders[m].size());
        // A mark set by a longer n-gram holds whatever the score here says.
        for (std::size_t index = 0; index < marks.size(); ++index) marks[index] = marks[index] || scores[m][index] > least;
        if (m < 2) continue;
        auto& shorter = stays[m - 1];
        shorter.resize(model.orders[m - 1].size());
        for (std::size_t index = 0; index < marks.size(); ++index) {
            if (!marks[index]) continue;
            const auto* ngram = model.orders[m].ngram(index);
            // Both the n-gram without its last word, which carries the backoff weight, and the one
            // without its first, which it hangs off in the trie: "a b c" keeps "a b" and "b c".
            for (const auto* part : {ngram, ngram + 1})
                if (const auto at = model.find(part, m); at != none) shorter[at] = true;
        }
    }
    for (std::size_t m = 1; m < model.orders.size(); ++m) {
        auto& table = model.orders[m];
        NGramTable result{.order = table.order};
        // Copying in the old order keeps the table sorted, so find still works on it.
        for (std::size_t index = 0; index < table.size(); ++index) {
            if (!stays[m][index]) continue;
            result.words.insert(result.words.end(), table.ngram(index), table.ngram(index) + table.order);
            result.probabilities.push_back(table.probabilities[index]);
            result.backoffs.push_back(table.backoffs[index]);
        }
        table = std::move(result);
    }
    return model;
}

// Sets each context's weight so that its listed words and the backed-off ones together come to 1:
// what the listed words leave over, divided by what the shorter context leaves over for the same
// words. With 0.6 listed and 0.2 for those words in the shorter context, it is 0.4 / 0.8 = 0.5,
// stored as -0.301. A context with no longer n-grams left gets 0.
NGramModel withBackoffsRenormalised(NGramModel model) {
    // Below this, what a context leaves over is taken for none.
    constexpr double least = 1e-6;
    // The shortest contexts come first, because the shorter scores summed for each order already
    // use the weights made in the turns before.
    for (std::size_t m = 1; m < model.orders.size(); ++m) {
        auto& contexts = model.orders[m - 1];
        const auto& longer = model.orders[m];
        std::vector<double> kept(contexts.size(), 0.0), shorter(contexts.size(), 0.0);
        for (std::size_t index = 0; index < longer.size(); ++index) {
            const auto* ngram = longer.ngram(index);
            const auto context = model.find(ngram, m);
            if (context == std::numeric_limits<std::size_t>::max()) continue;
            kept[context] += std::pow(10.0, longer.probabilities[index]);
            shorter[context] += std::pow(10.0, model.log10Probability(ngram + 1, m - 1, ngram[m]));
        }
        for (std::size_t context = 0; context < contexts.size(); ++context) {
            const double left = 1.0 - kept[context], leftShorter = 1.0 - shorter[context];
            if (leftShorter < least) continue; // nothing to share out: the weight stays as it was
            // The floor keeps the logarithm finite when the listed words take everything: with 0.5
            // left in the shorter context, the weight becomes log10(0.000002), about -5.7.
            contexts.backoffs[context] = static_cast<float>(std::log10(std::max(left, least) / leftShorter));
        }
    }
    return model;
}

// Writes the counts first, then one section for each order with a line for each n-gram: score,
// tab, words, and the backoff weight after another tab. The counts come from the tables
// themselves, so they match the lines that follow even after pruning.
void writeArpa(const NGramModel& model, std::ostream& out) {
    out << "\\data\\\n";
    for (const auto& table : model.orders) out << "ngram " << table.order << '=' << table.size() << '\n';
    char number[32];
    for (const auto& table : model.orders) {
        const bool highest = table.order == model.orders.size();
        out << "\n\\" << table.order << "-grams:\n";
        for (std::size_t index = 0; index < table.size(); ++index) {
            std::snprintf(number, sizeof number, "%.6f", table.probabilities[index]);
            out << number << '\t';
            const auto* ngram = table.ngram(index);
            for (std::size_t i = 0; i < table.order; ++i) out << (i ? " " : "") << model.vocabulary[ngram[i]];
            // Nothing is longer than the highest order, so its n-grams are never a context and
            // their lines have no weight.
            if (!highest) {
                std::snprintf(number, sizeof number, "%.6f", table.backoffs[index]);
                out << '\t' << number;
            }
            out << '\n';
        }
    }
    out << "\n\\end\\\n";
}

} // namespace scrivet
