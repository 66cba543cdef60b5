#pragma once
// Spoken e-mail addresses in a raw transcript, for the clean-up hints: the scan finds the one address
// the speaker is giving (unique, introduced as an address, inside one clause, not quoted, negated or
// hypothetical); the selection scores the enrolled addresses against it and takes the best only when
// it is good enough and clearly ahead; the promotion puts that address into the hints, heard near the
// spoken text, with high trust.

#include "ScrivetCore/Addresses/AddressMatch.hpp"
#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AddressEvidence {

// The address found by the scan.
struct Span {
    std::string text;                         // the raw text of the address, ASCII punctuation trimmed at both ends
    std::string localSkeleton;                // the components concatenated
    std::vector<std::string> localComponents; // lower-case ASCII letters and digits, at most 3
    std::vector<std::string> domainLabels;    // lower-case, at least 2
    std::string domain() const;
    bool operator==(const Span&) const = default;
};

// One enrolled address and its score (0 to 1000).
struct Scored {
    std::string canonical;
    std::int64_t score = 0;
    bool operator==(const Scored&) const = default;
};

inline constexpr std::int64_t acceptThreshold = 823;
inline constexpr std::int64_t selectionMargin = 60;
inline constexpr int maxCleanupHints = 12;
inline constexpr std::size_t minFuzzyLocalLength = 12;
inline constexpr std::size_t metaphoneKeyCap = 8;
inline constexpr int maxLocalEdits = 5;
inline constexpr double maxLocalSurfaceDistance = 0.34;

// --- Scan ----------------------------------------------------------------------------------------

// The one spoken or written address of the raw transcript, or nothing.
std::optional<Span> scanSpan(std::string_view raw);

// --- Selection and promotion ---------------------------------------------------------------------

// The enrolled addresses of an entry list taken apart, for selection: each entry with address
// authority whose canonical parses as an address, in list order. Made once per list.
struct EnrolledAddress {
    std::size_t entry = 0; // position in the list
    AddressMatch::Address address;
    bool operator==(const EnrolledAddress&) const = default;
};
std::vector<EnrolledAddress> enrolledAddresses(const std::vector<DictionaryEntry>& entries);

// The hints with the matching enrolled address placed or sharpened; unchanged on any refusal.
std::vector<CleanupHint> promote(std::vector<CleanupHint> hints, std::string_view raw,
                                 const std::vector<DictionaryEntry>& entries, int cap);
// The same with the list's `enrolledAddresses`, asked for only when the text speaks an address.
std::vector<CleanupHint> promote(std::vector<CleanupHint> hints, std::string_view raw,
                                 const std::vector<DictionaryEntry>& entries, int cap,
                                 const std::function<const std::vector<EnrolledAddress>&()>& enrolled);

// The one enrolled address the span stands for, or nothing.
std::optional<DictionaryEntry> uniqueMatch(const Span& span, const std::vector<DictionaryEntry>& entries);
std::optional<DictionaryEntry> uniqueMatch(const Span& span, const std::vector<DictionaryEntry>& entries,
                                           const std::vector<EnrolledAddress>& enrolled);
// Every enrolled address with authority, scored against the span; best first, then by canonical.
std::vector<Scored> scoreAll(const Span& span, const std::vector<DictionaryEntry>& entries);
std::vector<Scored> scoreAll(const Span& span, const std::vector<DictionaryEntry>& entries,
                             const std::vector<EnrolledAddress>& enrolled);

bool hasAddressAuthority(const DictionaryEntry& entry);
// The entry's authority events that come from the address win ledger ("addr:…").
std::int64_t addressAuthorityEvents(const DictionaryEntry& entry);

// The fuzzy local-part match: long local parts that sound alike and differ by a few letters.
bool allowsFuzzyLocal(const DictionaryEntry& entry);
bool localMatches(std::string_view spoken, std::string_view enrolled, bool fuzzyAllowed);
bool fuzzyMetricAdmits(std::string_view spoken, std::string_view enrolled);

} // namespace scrivet::AddressEvidence
