#pragma once
// One term of the user dictionary: the form to write, the forms that stand for it, where it came
// from, how far it is trusted, what the recognizer was heard to produce instead, and the events
// that confirmed it. A plain value identified by its id.

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// Text rules shared by the dictionary: equality is canonical equivalence, "ignoring case" compares
// the default lower-case mappings.
namespace DictionaryText {
bool equal(std::string_view a, std::string_view b);
bool equalIgnoringCase(std::string_view a, std::string_view b);
// Without later repeats, in ascending order of Unicode scalar values.
std::vector<std::string> distinctSorted(const std::vector<std::string>& strings);
} // namespace DictionaryText

class DictionaryEntry {
public:
    static constexpr std::size_t maxStoredConfusions = 6;
    static constexpr std::size_t maxAuthorityEvents = 8;

    // One form the recognizer produced instead of the canonical form.
    struct Confusion {
        std::string heard;
        std::int64_t count = 1;
        Date lastSeenAt{};

        bool operator==(const Confusion& other) const;
    };

    // The values of a new entry. Without an id it is `EntryID::forTerm(canonical)`; without a score
    // it is the base score of the provenance. Everything else is stored as given.
    struct Fields {
        std::optional<EntryID> id;
        std::string canonical;
        std::vector<std::string> variants;
        bool pinnedReplacement = false;
        EntryProvenance provenance = EntryProvenance::manual;
        std::optional<double> score;
        std::int64_t confirmations = 0;
        std::int64_t reverts = 0;
        Date createdAt{};
        Date lastSeenAt{};
        std::optional<std::vector<Confusion>> confusions;
        std::optional<std::string> learningPolicy;
        std::optional<std::vector<std::string>> authorityEvents;
    };

    DictionaryEntry() = default;
    explicit DictionaryEntry(Fields fields);

    // Fixed at creation.
    const EntryID& id() const { return id_; }

    std::string canonical;
    std::vector<std::string> variants;
    bool pinnedReplacement = false;
    EntryProvenance provenance = EntryProvenance::manual;
    double score = 0;
    std::int64_t confirmations = 0;
    std::int64_t reverts = 0;
    Date createdAt{};
    Date lastSeenAt{};
    std::optional<std::vector<Confusion>> confusions;
    std::optional<std::string> learningPolicy;
    std::optional<std::vector<std::string>> authorityEvents;

    // --- Confusions and authority events ---------------------------------------------------------

    // Records one mishearing: trimmed, at most 40 characters and 4 words, not the canonical form.
    void recordConfusion(std::string_view heard, Date now);
    // Heard forms, most frequent first, then most recent first.
    std::vector<std::string> topConfusions() const;
    // Cuts a list to `maxStoredConfusions` in the entry's keeping order.
    static std::vector<Confusion> cappedConfusions(std::vector<Confusion> list, std::string_view canonical,
                                                   EntryProvenance provenance,
                                                   const std::vector<std::string>& variants);

    void recordAuthorityEvent(std::string_view identifier);
    // Distinct, ascending, at most `maxAuthorityEvents`; an empty list gives nothing.
    static std::optional<std::vector<std::string>> cappedAuthorityEvents(const std::vector<std::string>& events);

    // The first three variants: what a clean-up hint of the entry says it sounds like.
    std::vector<std::string> firstVariants() const;
    // A learned entry keeps only the variants backed by a confusion and is never pinned.
    DictionaryEntry phoneticNormalized() const;
    // Equal once both have passed through the wire form (dates to whole milliseconds, scores
    // within 1e-9).
    bool matchesExactCreationSnapshot(const DictionaryEntry& other) const;

    // --- Trust -----------------------------------------------------------------------------------

    bool isEnforced() const;
    bool hasEarnedAuthority() const;

    // --- Guards against risky automatic learning (EntryGuards.cpp) --------------------------------

    // Same versioned name with the same version but another suffix word (Atlas 2 Pro / Atlas 2 Max).
    static bool riskyVersionedPair(std::string_view canonical, std::string_view heardNear);
    bool isRiskyVersionedAutomaticEntry() const;
    // A copy whose score is capped just below enforcement when the entry is risky versioned.
    DictionaryEntry clampedForContextualVersionedLearning() const;
    // The canonical form is the heard form with characters cut off at its start or end.
    static bool edgeTruncationPair(std::string_view canonical, std::string_view heard);
    bool isEdgeTruncationQuarantinedEntry() const;

    // All 13 fields: strings by canonical equivalence, scores and dates exactly.
    bool operator==(const DictionaryEntry& other) const;

private:
    EntryID id_;
};

// JSON form: dates are seconds since 1970 as numbers; absent optionals are not written.
void to_json(Json& j, const DictionaryEntry::Confusion& confusion);
void from_json(const Json& j, DictionaryEntry::Confusion& confusion);
void to_json(Json& j, const DictionaryEntry& entry);
void from_json(const Json& j, DictionaryEntry& entry);

} // namespace scrivet
