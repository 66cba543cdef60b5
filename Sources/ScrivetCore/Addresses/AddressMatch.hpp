#pragma once
// The score of a spoken e-mail address against an enrolled one, on a scale of 1000, with its parts:
// the joined local parts by spelling and by sound, the host by spelling, and the top-level domain and
// label count exactly. A different top-level domain or label count, or local parts that are neither
// equal nor sound alike, score 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AddressMatch {

struct Local {
    std::vector<std::string> components; // spoken order, no separators
    std::string joined() const;
    bool operator==(const Local&) const = default;
};

struct Domain {
    std::vector<std::string> labels;
    // The last label; empty without labels.
    std::string tld() const;
    // Every label but the last, joined with "."; empty for at most one label.
    std::string host() const;
    bool operator==(const Domain&) const = default;
};

struct Address {
    Local local;
    Domain domain;
    bool operator==(const Address&) const = default;
};

struct Breakdown {
    std::int64_t joinedLocal = 0;
    std::int64_t joinedMetaphone = 0;
    std::int64_t domain = 0;
    std::int64_t tldExact = 0;
    std::int64_t labelCount = 0;
    std::int64_t total = 0;

    // The weighted sum of the five parts, without the gates.
    std::int64_t compositional() const;
    bool operator==(const Breakdown&) const = default;
};

inline constexpr std::int64_t scale = 1000;
inline constexpr std::int64_t weightJoinedLocal = 500;
inline constexpr std::int64_t weightJoinedMetaphone = 150;
inline constexpr std::int64_t weightDomain = 200;
inline constexpr std::int64_t weightTLDExact = 100;
inline constexpr std::int64_t weightLabelCount = 50;

Breakdown score(const Address& spoken, const Address& enrolled);

// A spoken address with the parts every score of it reads made once, for scoring it against many.
struct SpokenAddress {
    explicit SpokenAddress(const Address& address);
    const Address& address;
    std::string tld;
    std::string joinedLocal;
    std::string metaphone; // primary Double Metaphone code of the joined local part
    std::string host;
};
Breakdown score(const SpokenAddress& spoken, const Address& enrolled);

// 1000 for equal strings, else 1000 − edit distance per mille of the longer length (0 at worst).
std::int64_t similarity(std::string_view a, std::string_view b);
// 1000 when both primary Double Metaphone codes are equal and not empty, else 0.
std::int64_t metaphoneAgreement(std::string_view a, std::string_view b);

} // namespace scrivet::AddressMatch
