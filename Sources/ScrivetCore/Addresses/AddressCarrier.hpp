#pragma once
// The address re-pass: finds a spoken or written e-mail address in a preliminary transcript, picks
// the one enrolled address the speaker most plausibly meant, composes the bias terms of a re-pass
// around it (the carrier) and decides whether the re-pass landed the address exactly once. Pure
// functions of their arguments and a few constant word tables.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AddressCarrier {

// --- Word tables --------------------------------------------------------------------------------

// Spoken separators and the symbols they stand for.
struct SeparatorWord {
    std::string_view word;
    std::string_view symbol;
};
inline constexpr std::array<SeparatorWord, 6> separatorWords{{
    {"underscore", "_"}, {"dot", "."}, {"period", "."}, {"dash", "-"}, {"hyphen", "-"}, {"plus", "+"},
}};
inline constexpr std::array<std::string_view, 6> cueWords{"email", "emails", "e-mail", "e-mails", "address", "addresses"};
inline constexpr std::array<std::string_view, 4> localSeparatorSymbols{"_", ".", "-", "+"};
inline constexpr std::array<std::string_view, 26> cueFillerWords{
    "is", "was", "are", "be", "s", "it", "its", "to", "me", "us", "them", "my", "your",
    "his", "her", "our", "their", "the", "a", "an", "now", "new", "personal", "work", "official", "colon",
};

// The symbol of a spoken separator (a lower-case word), or nothing.
std::optional<std::string_view> separatorSymbol(std::string_view word);
inline bool isSeparatorWord(std::string_view word) { return separatorSymbol(word).has_value(); }
bool isCueWord(std::string_view word);
bool isCueFillerWord(std::string_view word);
// One character: "_", ".", "-" or "+".
bool isLocalSeparatorSymbol(std::string_view character);

// --- Records -------------------------------------------------------------------------------------

// An address found in a word list.
struct Span {
    std::vector<std::string> localTokens;     // the words of the local part as they stand, separator words included
    std::vector<std::string> localComponents; // normalised pieces of the local part; never empty
    std::string joinedLocal;                  // the components concatenated
    std::vector<std::string> domainLabels;    // normalised, at least two
    std::string domain;                       // the labels joined with "."
    bool hasExplicitCue = false;              // a cue word ("email", "address", ...) introduces it
    bool operator==(const Span&) const = default;
};

// An address canonical taken apart.
struct ParsedEmail {
    std::vector<std::string> localComponents;
    std::string joinedLocal;
    std::vector<std::string> domainLabels;
    std::string domain;
    bool operator==(const ParsedEmail&) const = default;
};

// One enrolled address offered to selection.
struct EnrolledEmail {
    std::string canonical;
    ParsedEmail parsed;
    std::int64_t confirmations = 0;
    bool operator==(const EnrolledEmail&) const = default;
};

struct Selection {
    enum class Branch { primary, rescue };

    std::string canonical;
    std::vector<std::string> localComponents;
    std::string domain;
    Branch branch = Branch::primary;
    bool operator==(const Selection&) const = default;
};

// --- Operations ----------------------------------------------------------------------------------

// The words for detection: a spaced at sign (" @ ") is closed up, then the text is split at white space.
std::vector<std::string> addressTokens(std::string_view text);

// The one address of the word list (written, or spoken with separator words, an underscore or a cue
// word); nothing when there is none or more than one.
std::optional<Span> detectAddressSpan(const std::vector<std::string>& words);

// Local part, at sign, domain with a valid top-level label; nothing for any other text.
std::optional<ParsedEmail> parseEnrolledEmail(std::string_view canonical);

// The entries offered to selection: enforced, trusted (not a learned entry without earned authority
// whose mishearings cut an edge off the canonical), and parsing as addresses; sorted by canonical.
std::vector<EnrolledEmail> trustedEnrolledEmails(const std::vector<DictionaryEntry>& entries);

// The enrolled address the span stands for, clearly ahead of every other; nothing otherwise.
std::optional<Selection> selectCandidate(const Span& span, const std::vector<EnrolledEmail>& enrolled);

// The bias terms of the re-pass: the address, then at most five of the existing terms in their order,
// without the fragments of the address's local part; speculative terms go first when terms must go.
std::vector<std::string> composeCarrier(const std::vector<std::string>& existing, std::string_view address,
                                        const std::vector<std::string>& speculative);

// Whether the re-pass holds the address exactly once and did not echo the bias prompt.
bool acceptance(std::string_view biasedText, std::string_view address);

// How often the address (local skeleton and domain, normalised) lands in the words, written or spoken.
int countLandings(const std::vector<std::string>& words, std::string_view localSkeleton, std::string_view domain);

// --- Steps, exposed for the neighbouring address readers and for tests ----------------------------

// Removes characters that are neither letters nor numbers from both ends.
std::string trimEdgePunctuation(std::string_view text);
std::vector<std::string> localComponents(const std::vector<std::string>& tokens);
bool isValidDomain(const std::vector<std::string>& labels);
std::optional<std::vector<std::string>> dottedDomainLabels(std::string_view token);
bool isDomainLabel(std::string_view token);
std::optional<std::vector<std::string>> parseDomainAfter(const std::vector<std::string>& words, std::size_t startIndex);
std::optional<std::vector<std::string>> parseLocalBefore(const std::vector<std::string>& words, std::size_t endIndex);
// Whether a cue word stands before `localStart`, with at most four filler words between (the words are
// lower-cased and not trimmed).
bool cueIntroduces(const std::vector<std::string>& lower, std::size_t localStart);

} // namespace scrivet::AddressCarrier

namespace scrivet {
// "primary", "rescue".
std::string_view toRaw(AddressCarrier::Selection::Branch branch);
template <> std::optional<AddressCarrier::Selection::Branch> fromRaw<AddressCarrier::Selection::Branch>(std::string_view raw);
} // namespace scrivet
