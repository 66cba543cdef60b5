/*
 * Holds the dictionary page's logic for parsing the add form and for searching and sorting terms.
 * Typed variants go through variantPieces(), which both the common-word check and termAddition()
 * build on. DictionaryTermIndex computes search and collation keys once per entry, so that
 * visible() can filter and sort positions without folding every term again. Those positions refer
 * to entries(), whose order never changes here.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryTerms.hpp"
#include "ScrivetMac/Dashboard/Pages/PageText.hpp"

#include "ScrivetCore/Support/Collation.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Query and stored terms must both pass through this, or they would not match. NFC comes last so
// that an accent typed as a separate mark equals the composed letter.
std::string searchKey(std::string_view text) { return Text::nfc(Text::lowercased(text)); }

} // namespace

std::string_view toRaw(DictionarySort sort) {
    switch (sort) {
    case DictionarySort::newest: return "newest";
    case DictionarySort::alphabetical: return "alphabetical";
    case DictionarySort::learnedFirst: return "learnedFirst";
    }
    return "newest";
}

// The inverse of toRaw(), by exact comparison; an unknown string gives nullopt, and the caller
// picks the default.
template <> std::optional<DictionarySort> fromRaw<DictionarySort>(std::string_view raw) {
    for (const auto sort : allDictionarySorts)
        if (toRaw(sort) == raw) return sort;
    return std::nullopt;
}

std::string_view title(DictionarySort sort) {
    switch (sort) {
    case DictionarySort::newest: return "Newest";
    case DictionarySort::alphabetical: return "A to Z";
    case DictionarySort::learnedFirst: return "Learned first";
    }
    return "Newest";
}

// Drops empty pieces before trimming, so a piece of blanks alone stays as an empty string: "a,, b,
// " gives "a", "b" and "". nonBlankVariants() removes those too.
std::vector<std::string> variantPieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (const auto& piece : Text::split(text, ","))
        if (!piece.empty()) pieces.push_back(trimmedBlanks(piece));
    return pieces;
}

std::vector<std::string> nonBlankVariants(std::string_view text) {
    auto pieces = variantPieces(text);
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

// Returns the first common word in typing order, trimmed. Moving it out is fine because the loop
// owns the temporary list and ends here.
std::optional<std::string> riskyVariant(std::string_view variants) {
    for (auto& piece : variantPieces(variants))
        if (CommonWords::isCommon(piece)) return std::move(piece);
    return std::nullopt;
}

// Variants alone make no addition: a blank term gives nullopt. " Foo " with "a, ,b" gives "Foo"
// with "a" and "b".
std::optional<TermAddition> termAddition(std::string_view newTerm, std::string_view newVariants) {
    auto canonical = trimmedBlanks(newTerm);
    if (canonical.empty()) return std::nullopt;
    return TermAddition{std::move(canonical), nonBlankVariants(newVariants)};
}

// keys_[i] belongs to the entry at i, a pairing visible() relies on. A null list leaves the index
// empty.
DictionaryTermIndex::DictionaryTermIndex(std::shared_ptr<const std::vector<DictionaryEntry>> entries)
    : entries_(std::move(entries)) {
    if (!entries_) return;
    const Text::CaseInsensitiveOrder order = Text::CaseInsensitiveOrder::shared();
    keys_.reserve(entries_->size());
    for (const auto& entry : *entries_) {
        Keys keys{searchKey(entry.canonical), {}, order.sortKey(entry.canonical)};
        keys.variants.reserve(entry.variants.size());
        for (const auto& variant : entry.variants) keys.variants.push_back(searchKey(variant));
        keys_.push_back(std::move(keys));
    }
}

const std::vector<DictionaryEntry>& DictionaryTermIndex::entries() const {
    // Static, so that the reference returned for a null list stays valid.
    static const std::vector<DictionaryEntry> none;
    return entries_ ? *entries_ : none;
}

// A blank search keeps every entry; otherwise the folded query must occur somewhere in the
// spelling or a variant. The sorts are stable, so ties keep the order of entries().
std::vector<std::size_t> DictionaryTermIndex::visible(std::string_view search, DictionarySort sort) const {
    const std::string query = searchKey(trimmedBlanks(search));
    std::vector<std::size_t> shown;
    shown.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const Keys& keys = keys_[i];
        const auto holds = [&](const std::string& key) { return key.find(query) != std::string::npos; };
        if (query.empty() || holds(keys.canonical) || std::any_of(keys.variants.begin(), keys.variants.end(), holds))
            shown.push_back(i);
    }
    const auto& list = entries();
    const auto newer = [&](std::size_t a, std::size_t b) { return list[a].createdAt > list[b].createdAt; };
    switch (sort) {
    case DictionarySort::newest: std::stable_sort(shown.begin(), shown.end(), newer); break;
    case DictionarySort::alphabetical:
        std::stable_sort(shown.begin(), shown.end(),
                         [&](std::size_t a, std::size_t b) { return keys_[a].collation < keys_[b].collation; });
        break;
    case DictionarySort::learnedFirst:
        // Learned entries come first, each group newest first. With creation times 1 (learned), 3
        // (not learned) and 2 (learned), the positions come out as 2, 0, 1.
        std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
            const bool aLearned = list[a].provenance == EntryProvenance::learned;
            const bool bLearned = list[b].provenance == EntryProvenance::learned;
            if (aLearned != bLearned) return aLearned;
            return newer(a, b);
        });
        break;
    }
    return shown;
}

std::vector<DictionaryEntry> visibleEntries(const DictionaryTermIndex& index, std::string_view search,
                                            DictionarySort sort) {
    std::vector<DictionaryEntry> out;
    const auto& entries = index.entries();
    for (const auto i : index.visible(search, sort)) out.push_back(entries[i]);
    return out;
}

} // namespace scrivet
