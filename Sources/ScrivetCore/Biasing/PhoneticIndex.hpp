#pragma once
// The dictionary indexed by Double Metaphone codes and three-character grams, so that a draft
// span is compared only with the entries that share a code or a gram with it. The index also holds
// the alias forms of every canonical (its words written together, its single words, the parts of
// a mixed-case word). Built whole from one entry list and never changed afterwards; an entry is
// addressed by its position in that list.

#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scrivet {

// The grams of a text (see `DictionaryApplier::grams`): ascending, without repeats, each in NFC so
// that canonically equivalent grams are one.
using GramSet = std::vector<std::string>;

// Maps and sets keyed by text follow canonical equivalence, as string equality does in the core.
template <class V>
using CanonicalMap = std::unordered_map<std::string, V, Text::CanonicalHash, Text::CanonicalEqual>;

// Eight bytes in memory order as a number that orders as their texts do (first byte highest),
// and back: the bytes swapped on a little-endian machine.
inline std::uint64_t inTextOrder(std::uint64_t bytes) {
    return std::endian::native == std::endian::little ? __builtin_bswap64(bytes) : bytes;
}

// Sorts a few numbers (by insertion), or many.
template <class Iterator>
void sortFew(Iterator begin, Iterator end) {
    if (end - begin > 24) return std::sort(begin, end);
    for (auto i = begin; i != end; ++i) {
        const auto value = *i;
        auto j = i;
        for (; j != begin && *(j - 1) > value; --j) *j = *(j - 1);
        *j = value;
    }
}

// ASCII grams of up to three characters packed into one number (the characters and the length),
// so that a window's grams are found without making strings.
namespace PackedGrams {
inline std::uint32_t pack(std::string_view gram) {
    std::uint32_t packed = static_cast<std::uint32_t>(gram.size()) << 24;
    for (std::size_t i = 0; i < gram.size(); ++i)
        packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(gram[i])) << (8 * i);
    return packed;
}
inline bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Calls `visit(packed)` for every gram of size 3 of an ASCII text (as `DictionaryApplier::grams`
// gives them, repeats included) and returns true; returns false for any other text.
template <class Visit>
bool forEach(std::string_view text, Visit&& visit) {
    constexpr std::uint32_t size = 3;
    if (!Text::isASCII(text)) return false;
    // Lower-cased, without white space (every byte is a character), read through a window of the
    // last three bytes: the oldest in the lowest byte, as `pack` places them.
    std::uint32_t window = 0;
    std::uint32_t count = 0;
    for (const char c : text) {
        if (isWhiteSpace(c)) continue;
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(Text::asciiLowered(c)));
        window = (window >> 8) | (byte << 16);
        if (count < size) ++count;
        if (count == size) visit(window | size << 24);
    }
    // A run shorter than a gram is its own only gram.
    if (count > 0 && count < size) visit((window >> (8 * (size - count))) | count << 24);
    return true;
}
} // namespace PackedGrams

// Packed texts to ids: open addressing over a power-of-two table. A packed text is never 0.
template <class Packed>
class PackedIds {
public:
    void insert(Packed packed, std::uint32_t id) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = hash(packed) & mask_;; i = (i + 1) & mask_) {
            auto& slot = slots_[i];
            if (slot.packed == packed) {
                slot.id = id;
                return;
            }
            if (slot.packed == 0) {
                slot = {packed, id};
                ++count_;
                return;
            }
        }
    }
    // The id of `packed`; when it has none, `id` becomes its id and `none` is returned.
    std::uint32_t findOrInsert(Packed packed, std::uint32_t id) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = hash(packed) & mask_;; i = (i + 1) & mask_) {
            auto& slot = slots_[i];
            if (slot.packed == packed) return slot.id;
            if (slot.packed == 0) {
                slot = {packed, id};
                ++count_;
                return none;
            }
        }
    }
    // Makes room for `n` texts in all.
    void reserve(std::size_t n) {
        const auto slots = std::bit_ceil(2 * n + 2);
        if (n > 0 && slots > slots_.size()) rehash(slots);
    }
    // The id, or `none`.
    std::uint32_t find(Packed packed) const {
        if (slots_.empty()) return none;
        for (std::size_t i = hash(packed) & mask_;; i = (i + 1) & mask_) {
            const auto& slot = slots_[i];
            if (slot.packed == packed) return slot.id;
            if (slot.packed == 0) return none;
        }
    }
    static constexpr std::uint32_t none = 0xFFFFFFFF;

private:
    struct Slot {
        Packed packed = 0; // 0: empty
        std::uint32_t id = none;
    };
    static std::size_t hash(Packed packed) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(packed) * 0x9E3779B97F4A7C15ULL) >> 29);
    }
    void grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }
    void rehash(std::size_t slots) {
        auto old = std::move(slots_);
        slots_.assign(slots, Slot{});
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const auto& slot : old)
            if (slot.packed != 0) insert(slot.packed, slot.id);
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// Texts to positions, the first position given for a text kept: open addressing over the texts,
// which lie side by side in one buffer. `Keying` hashes texts (`hash`) and tells them equal (`equal`).
template <class Keying>
class BasicTextPositions {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    void reserve(std::size_t texts, std::size_t bytes) {
        bytes_.reserve(bytes);
        if (2 * texts + 1 > slots_.size()) grow(std::bit_ceil(2 * texts + 1));
    }
    // Adds `text` at `position` unless it is there already; returns the position it has.
    std::uint32_t tryEmplace(std::string_view text, std::uint32_t position) {
        if (2 * (count_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
        const auto h = Keying::hash(text);
        const auto mask = slots_.size() - 1;
        for (auto i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            auto& slot = slots_[i];
            if (slot.position == none) {
                slot = {tagOf(h), static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size()), position};
                bytes_.append(text);
                ++count_;
                return position;
            }
            if (slot.tag == tagOf(h) && Keying::equal(this->text(slot), text)) return slot.position;
        }
    }
    // The position of `text`, or `none`.
    std::uint32_t find(std::string_view text) const {
        const auto* slot = findSlot(text);
        return slot ? slot->position : none;
    }
    bool contains(std::string_view text) const { return find(text) != none; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Calls `visit(text, position)` for every text, in no particular order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const auto& slot : slots_)
            if (slot.position != none) visit(text(slot), slot.position);
    }

protected:
    // A text's slot: where its bytes lie, its position, and the high half of its hash (the low half
    // places it).
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
        std::uint32_t position = none; // none: empty
    };
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::string_view text(const Slot& slot) const { return std::string_view(bytes_).substr(slot.begin, slot.size); }
    const Slot* findSlot(std::string_view text) const {
        if (slots_.empty()) return nullptr;
        const auto h = Keying::hash(text);
        const auto mask = slots_.size() - 1;
        for (auto i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            const auto& slot = slots_[i];
            if (slot.position == none) return nullptr;
            if (slot.tag == tagOf(h) && Keying::equal(this->text(slot), text)) return &slot;
        }
    }

private:
    void grow(std::size_t slots) {
        auto old = std::move(slots_);
        slots_.assign(slots, Slot{});
        const auto mask = slots - 1;
        for (const auto& slot : old) {
            if (slot.position == none) continue;
            auto i = static_cast<std::size_t>(Keying::hash(text(slot))) & mask;
            while (slots_[i].position != none) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t count_ = 0;
};

// Texts equal when their bytes are.
struct ByteKeying {
    static std::uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    static bool equal(std::string_view a, std::string_view b) { return a == b; }
};
// Texts equal when canonically equivalent, hashed as `Text::CanonicalHash` hashes them.
struct CanonicalKeying {
    static std::uint64_t hash(std::string_view text) {
        // Text below the combining marks is its own NFC form.
        if (Text::isBelowCombiningMarks(text)) return std::hash<std::string_view>{}(text);
        return Text::canonicalHash(text);
    }
    static bool equal(std::string_view a, std::string_view b) { return Text::canonicalEquals(a, b); }
};

using TextPositions = BasicTextPositions<ByteKeying>;

// Texts to positions by canonical equivalence, read as a `CanonicalMap<std::uint32_t>` is (`find`
// against `end`, `->second`, `at`).
class CanonicalPositions : public BasicTextPositions<CanonicalKeying> {
public:
    class const_iterator {
    public:
        const_iterator() = default;
        const_iterator(std::string_view text, std::uint32_t position) : value_(text, position), found_(true) {}
        const std::pair<std::string_view, std::uint32_t>& operator*() const { return value_; }
        const std::pair<std::string_view, std::uint32_t>* operator->() const { return &value_; }
        bool operator==(const const_iterator& other) const {
            return found_ == other.found_ && (!found_ || value_.first.data() == other.value_.first.data());
        }

    private:
        std::pair<std::string_view, std::uint32_t> value_{};
        bool found_ = false;
    };

    const_iterator find(std::string_view text) const {
        const auto* slot = findSlot(text);
        return slot ? const_iterator(this->text(*slot), slot->position) : const_iterator();
    }
    const_iterator end() const { return {}; }
    // The position of `text`; throws std::out_of_range when it has none.
    std::uint32_t at(std::string_view text) const;
};

// Texts side by side in one buffer, read by position as views: text i is the bytes
// [begin_[i], begin_[i + 1]). Read as a `std::vector<std::string>` is (`[]`, `size`, iteration).
class TextColumn {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const TextColumn* column, std::size_t i) : column_(column), i_(i) {}
        std::string_view operator*() const { return (*column_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++i_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

    private:
        const TextColumn* column_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    void reserve(std::size_t texts, std::size_t bytes) {
        begin_.reserve(texts + 1);
        bytes_.reserve(bytes);
    }
    void push_back(std::string_view text) {
        bytes_.append(text);
        begin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    // Adds the text that `write(bytes)` appends to the buffer.
    template <class Write>
    void pushWritten(Write&& write) {
        write(bytes_);
        begin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }

    std::size_t size() const { return begin_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(bytes_).substr(begin_[i], begin_[i + 1] - begin_[i]);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::string bytes_;
    std::vector<std::uint32_t> begin_{0};
};

// Packed ASCII grams (see `PackedGrams`) to ids.
using PackedGramIds = PackedIds<std::uint32_t>;

// Texts of 1 to 3 bytes packed as `PackedGrams::pack` packs them, to ids: those of three lower-case
// ASCII letters (most grams) by their letters in a table of every such text, found without hashing
// or probing; the others in a `PackedGramIds`.
class TinyTermIds {
public:
    static constexpr std::uint32_t none = PackedGramIds::none;

    std::uint32_t find(std::uint32_t packed) const {
        if (const auto slot = letterSlot(packed); slot != noSlot) return letters_.empty() ? none : letters_[slot];
        return others_.find(packed);
    }
    // The id of `packed`; when it has none, `id` becomes its id and `none` is returned.
    std::uint32_t findOrInsert(std::uint32_t packed, std::uint32_t id) {
        if (const auto slot = letterSlot(packed); slot != noSlot) {
            if (letters_.empty()) letters_.assign(letterTexts, none);
            const auto found = letters_[slot];
            if (found == none) letters_[slot] = id;
            return found;
        }
        return others_.findOrInsert(packed, id);
    }
    // Makes room for about `n` texts other than three letters.
    void reserveOthers(std::size_t n) { others_.reserve(n); }

private:
    static constexpr std::size_t letterTexts = 26 * 26 * 26;
    static constexpr std::size_t noSlot = letterTexts;
    // The slot of three lower-case letters, or `noSlot`.
    static std::size_t letterSlot(std::uint32_t packed) {
        const auto first = (packed & 0xFF) - 'a';
        const auto second = ((packed >> 8) & 0xFF) - 'a';
        const auto third = ((packed >> 16) & 0xFF) - 'a';
        if ((packed >> 24) != 3 || first >= 26 || second >= 26 || third >= 26) return noSlot;
        return (first * 26 + second) * 26 + third;
    }
    // Per three letters, their id or `none`; empty until the first is added.
    std::vector<std::uint32_t> letters_;
    PackedGramIds others_;
};

// Alias forms (see `DictionaryApplier::aliasForms`) side by side in one buffer, so that a whole
// list's forms are made without a vector or string each.
struct AliasFormList {
    struct Form {
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
        HintProvenance provenance = HintProvenance::joinedWhole;
    };
    std::string bytes;
    std::vector<Form> forms;

    std::string_view text(const Form& form) const { return std::string_view(bytes).substr(form.begin, form.size); }
    void add(std::string_view text, HintProvenance provenance) {
        forms.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size()), provenance});
        bytes.append(text);
    }
};
// Appends the alias forms of `canonical` to `out`, as `DictionaryApplier::aliasForms` gives them
// (DictionaryApplierKeys.cpp).
void appendAliasForms(std::string_view canonical, AliasFormList& out);

// An allocator whose `resize` leaves new numbers unset, for buffers written whole right after.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Codes or grams, each with the ascending positions listed under it, in one store: the terms by id
// (in the order first added) and their lists side by side. Filled by `add`, then `finish`ed once.
class Buckets {
public:
    using Position = std::uint32_t;

    // The id of `term`, made when new.
    std::uint32_t intern(std::string_view term);
    // Adds `position` to the list of term `id`; a term's positions come ascending, each once.
    void add(std::uint32_t id, Position position) { pending_.emplace_back(id, position); }
    void add(std::string_view term, Position position) { add(intern(term), position); }
    // The id of an ASCII gram given packed (see `PackedGrams`), made when new: `intern` of its text.
    std::uint32_t internPackedGram(std::uint32_t gram) {
        const auto next = static_cast<std::uint32_t>(size());
        const auto found = tiny_.findOrInsert(gram, next);
        if (found != PackedGramIds::none) return found;
        addPackedGramText(gram);
        return next;
    }
    // The id of an ASCII gram given packed, or `PackedGramIds::none`.
    std::uint32_t findPackedGram(std::uint32_t gram) const { return tiny_.find(gram); }
    // Makes room for about `terms` terms, mostly of 4 to 8 bytes (codes).
    void reserve(std::size_t terms) {
        textBegin_.reserve(terms + 1);
        bytes_.reserve(4 * terms);
        short_.reserve(terms);
    }
    // Makes room for about `terms` terms, mostly of 1 to 3 bytes (grams).
    void reserveGrams(std::size_t terms) {
        textBegin_.reserve(terms + 1);
        bytes_.reserve(4 * terms);
        // (Most grams are three letters, which need no room made.)
        tiny_.reserveOthers(terms / 4);
    }
    // Makes the lists readable; after the last `add`.
    void finish();
    // Makes every list at once, in place of `add` and `finish`, from the ids of every position:
    // `idsOf(p)` gives position p's ids (each once) for p below `positions`. Replaces the lists
    // made before.
    template <class IdsOf>
    void setLists(std::size_t positions, IdsOf&& idsOf) {
        makeLists([&](auto&& add) {
            for (std::size_t p = 0; p < positions; ++p)
                for (const auto id : idsOf(p)) add(id, static_cast<Position>(p));
        });
    }

    std::size_t size() const { return textBegin_.size() - 1; }
    bool empty() const { return size() == 0; }
    // The id of `term`, or `PackedGramIds::none`.
    std::uint32_t id(std::string_view term) const;
    std::string_view text(std::uint32_t id) const {
        return std::string_view(bytes_).substr(textBegin_[id], textBegin_[id + 1] - textBegin_[id]);
    }
    std::span<const Position> list(std::uint32_t id) const {
        return {items_.data() + start_[id], items_.data() + start_[id + 1]};
    }
    // The list of `term`, empty when it has none.
    std::span<const Position> find(std::string_view term) const {
        const auto i = id(term);
        return i == PackedGramIds::none ? std::span<const Position>{} : list(i);
    }
    // The list of `term` as a copy; throws std::out_of_range when it has none.
    std::vector<Position> at(std::string_view term) const;

private:
    // Terms of 1 to 3 bytes in 32 bits as `PackedGrams::pack` packs them (never 0); 0 for others.
    static std::uint32_t packedTiny(std::string_view term) {
        const auto size = term.size();
        if (size == 0 || size > 3) return 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(term.data());
        return static_cast<std::uint32_t>(size) << 24 | bytes[0] | static_cast<std::uint32_t>(bytes[size / 2]) << (8 * (size / 2)) |
               static_cast<std::uint32_t>(bytes[size - 1]) << (8 * (size - 1));
    }
    // Terms of 4 to 8 bytes in one number, the first byte lowest: up to 7 bytes with the length in the
    // top byte, 8 bytes as they are when the last is 8 or more (so that it cannot be a length); 0 for
    // other terms (also for shorter ones, which `packedTiny` packs).
    static std::uint64_t packed(std::string_view term) {
        const auto size = term.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(term.data());
        if (size < 4 || size > 8 || (size == 8 && bytes[7] < 8)) return 0;
        std::uint64_t packed = size == 8 ? 0 : static_cast<std::uint64_t>(size) << 56;
        if constexpr (std::endian::native == std::endian::little) {
            // Two loads that together cover the term (overlapping when it is shorter than eight bytes).
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + size - 4, 4);
            return packed | low | static_cast<std::uint64_t>(high) << (8 * (size - 4));
        }
        for (std::size_t i = 0; i < size; ++i) packed |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        return packed;
    }
    // The other terms: open addressing by hash, the text compared on a hash match.
    struct LongSlot {
        std::uint64_t hash = 0;
        std::uint32_t id = PackedIds<std::uint64_t>::none;
    };
    std::uint32_t findLong(std::string_view term, std::uint64_t hash) const;
    // `intern` of a term that `packed` leaves out: its id, or `PackedGramIds::none` when new (then
    // given `next`).
    std::uint32_t internLong(std::string_view term, std::uint32_t next);
    void addPackedGramText(std::uint32_t gram);
    // Makes the lists of the additions `forEach(add)` makes (`add(id, position)`; it is called
    // twice and makes the same additions each time), each list in the order of its additions.
    template <class ForEach>
    void makeLists(ForEach&& forEach) {
        // A counting sort: `start[id + 2]` counts term id's positions, then after the sums
        // `start[id + 1]` is where they begin, and placing them moves it to where the next term's begin.
        const auto terms = size();
        std::vector<std::uint32_t> start(terms + 2, 0);
        forEach([&](std::uint32_t id, Position) { ++start[id + 2]; });
        for (std::size_t i = 2; i < terms + 2; ++i) start[i] += start[i - 1];
        decltype(items_) items;
        items.resize(start[terms + 1]);
        forEach([&](std::uint32_t id, Position position) { items[start[id + 1]++] = position; });
        start.pop_back();
        start_ = std::move(start);
        items_ = std::move(items);
    }
    void insertLong(std::uint64_t hash, std::uint32_t id);

    // The terms' texts side by side: term `id` is the bytes [textBegin_[id], textBegin_[id + 1]).
    std::string bytes_;
    std::vector<std::uint32_t> textBegin_{0};
    // Terms of 1 to 3 bytes (see `TinyTermIds`), of 4 to 8, and longer ones.
    TinyTermIds tiny_;
    PackedIds<std::uint64_t> short_;
    std::vector<LongSlot> long_;
    std::size_t longCount_ = 0;
    // The additions not yet in lists: term id and position.
    std::vector<std::pair<std::uint32_t, Position>> pending_;
    std::vector<std::uint32_t> start_{0};
    std::vector<Position, UninitializedAllocator<Position>> items_;
};

struct PhoneticIndex;

// Lists of positions turned around: for each list l (in order), each position p in it adds l to
// p's run; the runs side by side, position p's being [start[p], start[p + 1]).
struct Inverted {
    std::vector<std::uint32_t> items;
    std::vector<std::uint32_t> start;
};
// `list(l)` gives list l of `lists`; positions are below `positions`.
template <class List>
Inverted inverted(std::size_t positions, std::size_t lists, List&& list) {
    Inverted out;
    out.start.assign(positions + 1, 0);
    for (std::size_t l = 0; l < lists; ++l)
        for (const auto p : list(l)) ++out.start[p + 1];
    for (std::size_t p = 0; p < positions; ++p) out.start[p + 1] += out.start[p];
    out.items.resize(out.start[positions]);
    auto next = out.start;
    for (std::size_t l = 0; l < lists; ++l)
        for (const auto p : list(l)) out.items[next[p]++] = static_cast<std::uint32_t>(l);
    return out;
}

// What the orthographic hints read of every entry's spellings: per entry, the character count of
// its normalised canonical (at least 1) and its normalised forms (canonical, then variants, empty
// ones left out), each with its character count.
struct OrthographicForms {
    struct Form {
        std::string text;
        std::uint32_t length = 0;
        bool ascii = false;
        // For a form beyond ASCII, made with it: its character counts and its shared symbols
        // (absent when the shared table is full).
        TermDistance::CharacterCounts counts;
        std::optional<std::vector<std::uint32_t>> symbols;
        // Whether its pairs of adjacent symbols are listed, and those of them whose symbols are both
        // ASCII by slot (a small number per pair), ascending, each with how often the form holds it,
        // and how many they are in all.
        struct Bigram {
            std::uint16_t key = 0;
            std::uint16_t times = 0;
        };
        bool keyed = false;
        std::vector<Bigram> bigrams;
        std::uint32_t bigramCount = 0;
    };
    // The most pairs a keyed form has.
    static constexpr std::size_t maxBigrams = 64;
    std::vector<std::uint32_t> termLength;
    // Per entry p: its forms are [begin[p], begin[p + 1]).
    std::vector<std::uint32_t> begin;
    std::vector<Form> forms;
};

// What the clean-up hints read of the entries' canonicals: whether each entry is the first of the
// list with its lower-cased canonical (equal by canonical equivalence), and the set of the
// normalised surfaces of all canonicals.
struct CanonicalFacts {
    std::vector<std::uint8_t> firstOfLowercased;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> surfaces;
};

// A value made on first use and shared by copies of its owner, safely across threads.
template <class T>
class OnFirstUse {
public:
    template <class Make>
    const T& get(Make&& make) const {
        std::call_once(state_->once, [&] { state_->value = make(); });
        return state_->value;
    }

private:
    struct State {
        std::once_flag once;
        T value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The retrieval terms of one kind of form by id: the codes, then the grams, each with the positions
// listed under it.
struct TermVocabulary {
    Buckets keys;
    Buckets grams;

    std::size_t size() const { return keys.size() + grams.size(); }
    // Makes the lists readable and numbers the grams after the codes.
    void finish();
    // The id of a code or gram, or `PackedGramIds::none`.
    std::uint32_t keyId(std::string_view key) const { return keys.id(key); }
    std::uint32_t gramId(std::string_view gram) const {
        const auto id = grams.id(gram);
        return id == PackedGramIds::none ? id : static_cast<std::uint32_t>(keys.size()) + id;
    }
    // The id of an ASCII gram given packed (see `PackedGrams`), or `PackedGramIds::none`.
    std::uint32_t asciiGramId(std::uint32_t packed) const {
        if ((packed & 0x808080U) != 0) return PackedGramIds::none;
        const auto id = grams.findPackedGram(packed);
        return id == PackedGramIds::none ? id : static_cast<std::uint32_t>(keys.size()) + id;
    }
    std::span<const std::uint32_t> postings(std::uint32_t id) const {
        return id < keys.size() ? keys.list(id) : grams.list(id - static_cast<std::uint32_t>(keys.size()));
    }
};

struct PhoneticIndex {
    using Position = std::uint32_t;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Code or gram to the ascending positions listed under it. Codes are ASCII and grams in NFC, so
    // byte equality of keys is canonical equivalence.
    using Buckets = scrivet::Buckets;

    // Views of texts that outlive it: in an index built by `build`, of `aliasTexts`.
    struct AliasRef {
        Position entry = 0;
        // The alias form as written.
        std::string_view surface;
        std::string_view primary;
        std::string_view alternate;
        HintProvenance provenance = HintProvenance::joinedWhole;

        bool operator==(const AliasRef&) const = default;
    };

    // The standard 64-bit FNV-1a offset basis: the fingerprint of an empty list.
    static constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;
    // At most this many alias forms are retrieved for one span.
    static constexpr std::size_t maxAliasCandidates = 256;

    std::uint64_t fingerprint = fnvOffsetBasis;
    // Per entry position: its canonical.
    TextColumn canonicals;
    // Canonical to the position of the first entry bearing it.
    CanonicalPositions firstIndexByCanonical;
    // Every alias form of every entry, entry by entry, in `aliasForms` order.
    std::vector<AliasRef> allAliasRefs;
    // The texts and codes of the distinct alias forms side by side, viewed by `allAliasRefs`: shared,
    // so that the views hold in copies of the index too.
    std::shared_ptr<const std::string> aliasTexts;
    // Per entry: the number of its alias forms other than the joined whole.
    std::vector<std::size_t> aliasComponentCounts;

    // --- What the ranker reads, prepared once per list ------------------------------------------

    // Per entry position: `firstIndexByCanonical` of its canonical (entries sharing a canonical
    // compete as one), where its surfaces lie in `surfaceForms`, and where its retrieval terms (the
    // ids of the codes and grams it is listed under) lie in `entryTerms`.
    struct EntryRef {
        Position owner = 0;
        std::uint32_t formBegin = 0;
        std::uint32_t formEnd = 0;
        std::uint32_t termBegin = 0;
        std::uint32_t termEnd = 0;
    };
    std::vector<EntryRef> entryRefs;
    // Every surface, entry by entry, prepared for distances.
    TermDistance::Forms surfaceForms;
    // The distinct alias forms prepared for distances, and per alias form (by position in
    // `allAliasRefs`) its place among them: forms of one text (a first name, a company suffix) share it.
    TermDistance::Forms aliasForms;
    std::vector<std::uint32_t> aliasFormOf;
    // Retrieval terms by id: the codes (primary or alternate) and grams of the entries' surfaces,
    // with the entries listed under them; per entry, its term ids ascending (in `entryTerms`, see
    // `EntryRef`).
    TermVocabulary terms;
    std::vector<std::uint32_t> entryTerms;
    // The same for the alias forms (positions in `allAliasRefs`): per form, its term ids,
    // codes first, from `aliasTermBegin[r]`, codes up to `aliasKeyTermEnd[r]`, all up to
    // `aliasTermBegin[r + 1]`.
    TermVocabulary aliasTerms;
    std::vector<std::uint32_t> aliasFormTerms;
    std::vector<std::uint32_t> aliasTermBegin;
    std::vector<std::uint32_t> aliasKeyTermEnd;
    // Lower-cased surface to the first entry with a surface of that spelling: a window spelled so is
    // at distance 0 from it (and retrieves it, sharing its grams).
    TextPositions entryByLoweredSurface;
    // Per entry: the normalised surfaces of its canonical and of each variant (empty ones included),
    // for the evidence tests of the match builder.
    TextColumn normalizedCanonicals;
    std::vector<std::uint32_t> normalizedVariantBegin;
    TextColumn normalizedVariants;
    // Whether some entry of the list had an empty variant (left out of its surfaces, yet fingerprinted).
    bool hadEmptyVariant = false;
    // Made by the orthographic and the clean-up hints when they first need them.
    OnFirstUse<OrthographicForms> orthographicForms;
    OnFirstUse<CanonicalFacts> canonicalFacts;

    // FNV-1a over every canonical and variant in order, with unit (0x1f) and entry (0x1e)
    // separators, xor the entry count. A separator byte or the escape byte (0x1b) inside a term is
    // mixed in after an escape byte, so that no term can imitate a separator.
    static std::uint64_t fingerprintOf(const std::vector<DictionaryEntry>& entries);

    static PhoneticIndex build(const std::vector<DictionaryEntry>& entries, std::uint64_t fingerprint);

    // Whether this index was built from a list spelled exactly like `entries`: the same canonicals
    // and variants in the same order (a fingerprint may collide; this comparison cannot).
    bool indexes(const std::vector<DictionaryEntry>& entries) const;

    // The union, ascending and without repeats, of the positions listed under the span's primary
    // and alternate codes (when not empty) in `keys` and under each of its grams in `grams`.
    static std::vector<Position> lookup(const Phonetics::Keys& spanKey, const GramSet& spanGrams, const Buckets& keys,
                                        const Buckets& grams);

    // Lists every alias form's term ids (`aliasFormTerms`, `aliasTermBegin`, `aliasKeyTermEnd`) from
    // the lists of `aliasTerms`, which it finishes.
    void finishAliasTerms();
    // Entry p's canonical followed by its variants, empty ones left out: the texts of its forms in
    // `surfaceForms`.
    std::vector<std::string_view> surfacesOf(Position p) const;
    // The grams of alias form `r` (as `DictionaryApplier::grams` gives them): the texts of its gram
    // terms, ascending.
    GramSet aliasGrams(std::size_t r) const;

    // Alias forms sharing a code with the span (ascending), then those sharing only a gram
    // (ascending), at most `maxAliasCandidates`.
    std::vector<const AliasRef*> aliasCandidates(const Phonetics::Keys& spanKey, const GramSet& spanGrams) const;
};

} // namespace scrivet
