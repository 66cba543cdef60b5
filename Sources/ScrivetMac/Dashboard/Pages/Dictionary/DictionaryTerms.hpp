#pragma once
// The dictionary page's rules over the store's entries, without Qt: the three orders, the search over
// canonical forms and variants, the add form's variant pieces and the common-word warning.
//
// The search keeps, per dictionary, each entry's lower-cased texts and its collation key, so a
// keystroke lower-cases only the query and compares bytes; the index is made again only when the
// store publishes another dictionary.
//
// Thread safety: values and pure functions; an index is used by one thread at a time.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

enum class DictionarySort { newest, alphabetical, learnedFirst };

inline constexpr std::array<DictionarySort, 3> allDictionarySorts{DictionarySort::newest, DictionarySort::alphabetical,
                                                                  DictionarySort::learnedFirst};

std::string_view toRaw(DictionarySort sort);
// The sort named by a raw value; none for any other text.
template <> std::optional<DictionarySort> fromRaw<DictionarySort>(std::string_view raw);
// The picker's option title: "Newest", "A to Z", "Learned first".
std::string_view title(DictionarySort sort);

// The pieces of a comma-separated variant text: split at commas (empty pieces between commas
// dropped), each trimmed of spaces and tabs. Blank pieces stay as empty texts.
std::vector<std::string> variantPieces(std::string_view text);
// The pieces that are not blank, in typed order, duplicates kept.
std::vector<std::string> nonBlankVariants(std::string_view text);

// The first piece of a variant text that is a common word, as typed (trimmed, in its own case);
// none when no piece is. A piece of two words never is.
std::optional<std::string> riskyVariant(std::string_view variants);

// The add form's term and variants when "Add" adds something: the trimmed term and the non-blank
// variants; none for a blank term.
struct TermAddition {
    std::string canonical;
    std::vector<std::string> variants;
    bool operator==(const TermAddition&) const = default;
};
std::optional<TermAddition> termAddition(std::string_view newTerm, std::string_view newVariants);

// The entries of one dictionary in the order the store lists them (`UserDictionary::all`), with what
// the search and the orders compare, made once.
class DictionaryTermIndex {
public:
    DictionaryTermIndex() = default;
    explicit DictionaryTermIndex(std::shared_ptr<const std::vector<DictionaryEntry>> entries);

    const std::vector<DictionaryEntry>& entries() const;
    // The list this index was made of: the same pointer means nothing needs making again.
    const std::shared_ptr<const std::vector<DictionaryEntry>>& source() const { return entries_; }

    // Positions of the entries whose lower-cased canonical or one of whose lower-cased variants holds
    // `search` trimmed of spaces and tabs and lower-cased (no folding of accents), in list order,
    // ordered by `sort` (stable: ties keep list order). A blank search keeps every entry.
    std::vector<std::size_t> visible(std::string_view search, DictionarySort sort) const;

private:
    struct Keys {
        std::string canonical;             // lower-cased, NFC
        std::vector<std::string> variants; // lower-cased, NFC
        std::string collation;             // the case-insensitive order's key of the canonical form
    };

    std::shared_ptr<const std::vector<DictionaryEntry>> entries_;
    std::vector<Keys> keys_;
};

// The entries of `index` that the page lists for `search` under `sort`.
std::vector<DictionaryEntry> visibleEntries(const DictionaryTermIndex& index, std::string_view search,
                                            DictionarySort sort);

} // namespace scrivet
