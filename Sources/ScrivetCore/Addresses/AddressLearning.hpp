#pragma once
// E-mail addresses in the texts around an edit: written addresses in the text the user kept, spoken
// addresses in a run of words, and the spoken form of a written address in the raw transcript, so
// that learning can enrol the addresses a user speaks. Pure functions.

#include "ScrivetCore/Words/EditDiffer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AddressLearning {

inline constexpr std::size_t maxSpokenTokens = 24;
inline constexpr double maxChangedLabelNPD = 0.4;
inline constexpr double maxChangedLabelMeanNPD = 0.35;
inline constexpr double maxNonTLDDomainNPD = 0.4;
inline constexpr double maxNonTLDSurfaceDistance = 0.6;
inline constexpr std::size_t maxAddressesPerTake = 3;

// A written address.
struct Address {
    std::string canonical;                 // as written, edges trimmed, case kept
    std::string localSkeleton;             // local part lower-cased without separator symbols
    std::vector<std::string> domainLabels; // lower-cased, at least two
    std::string domain() const;
    bool operator==(const Address&) const = default;
};

// A spoken address.
struct SpokenAddress {
    std::string localSkeleton;
    std::vector<std::string> domainLabels;
    bool operator==(const SpokenAddress&) const = default;
};

// A spoken address replaced by the written one in an edit.
struct Correction {
    int runIndex = 0;
    std::string heard;     // the inserted words, joined with single spaces
    std::string canonical; // the written address
    double domainDistance = 0;
    bool operator==(const Correction&) const = default;
};

// Trims ASCII characters that are neither letters nor digits from both ends; any other character
// stops the trimming.
std::string trimEdges(std::string_view text);
// Lower-cased, without "_", ".", "-" and "+".
std::string localSkeleton(std::string_view text);

// One token holding a local part, an at sign and a domain, strictly formed; nothing otherwise.
std::optional<Address> parseBareAddress(std::string_view token);
// The distinct written addresses of a text (ignoring case), in text order, at most three.
std::vector<Address> bareAddresses(std::string_view text);

// The whole word list read as one spoken address, or nothing (also when it reads as two).
std::optional<SpokenAddress> parseSpokenRun(const std::vector<std::string>& words);

// How far a heard domain is from the written one (0 when equal ignoring case); nothing when too far.
std::optional<double> domainDistance(const std::vector<std::string>& spoken, const std::vector<std::string>& final);

// The address correction of a diff of exactly one run whose final side is one written address.
std::optional<Correction> correction(const std::vector<EditDiffer::Run>& runs);
bool isStructuralAddressReplacement(std::string_view inserted, std::string_view finalText);

// Whether the raw transcript speaks (or writes) the address.
bool spokenEquivalentInRaw(std::string_view raw, std::string_view address);

// "addr:" followed by the take identifier.
std::string eventID(std::string_view takeId);

// --- Steps, exposed for the neighbouring address readers and for tests ----------------------------

bool isStrictLocal(std::string_view text);
bool isStrictDomainLabel(std::string_view label);
// 2 to 24 ASCII letters.
bool isTopLevelLabel(std::string_view label);
// A token with ".", split into at least two strict labels with a valid top-level label, lower-cased.
std::optional<std::vector<std::string>> dottedLabels(std::string_view token);
std::optional<std::string> parseLocalRun(const std::vector<std::string>& words);
std::optional<std::vector<std::string>> parseDomainRun(const std::vector<std::string>& words);
std::optional<SpokenAddress> parseFusedPivot(const std::vector<std::string>& words, std::size_t at);
std::string stripSeparators(std::string_view text);
std::string symbolizeSpokenSeparators(std::string_view text);
std::vector<std::string> addressRuns(std::string_view text);

} // namespace scrivet::AddressLearning
