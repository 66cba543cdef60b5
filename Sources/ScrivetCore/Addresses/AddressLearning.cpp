/*
 * Reduces written and spoken e-mail addresses to the same shape, a lower-case local part without
 * separators plus lower-case domain labels, so that the two can be compared. For an edit, the
 * inserted and final texts are diffed, the replaced words go through the spoken parser and the
 * replacement token through the written one. The local parts must then agree exactly, while the
 * domain may differ within limits on sound and spelling. A second path needs no edit: it writes
 * spoken separators out as symbols in the raw text and looks there for a known address. Parsers
 * give back nothing rather than a partial result.
 */
#include "ScrivetCore/Addresses/AddressLearning.hpp"

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Addresses/AddressCharacters.hpp"
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet::AddressLearning {

namespace {

using AddressCharacters::isAsciiLetterOrDigit;

constexpr std::size_t maxLocalLength = 64;
constexpr std::size_t maxLabelLength = 63;

bool containsAt(std::string_view word) { return word.find('@') != std::string_view::npos; }

// Case is kept here, so callers that compare the result must lower-case both sides themselves.
std::string withoutSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const auto character : Text::graphemes(text))
        if (!AddressCarrier::isLocalSeparatorSymbol(character)) out += character;
    return out;
}

// 1 to `maximum` characters, each passing `allowed`, the first and the last ASCII letters or digits.
template <class Allowed>
bool isStrictRun(std::string_view text, std::size_t maximum, Allowed allowed) {
    const auto characters = Text::graphemes(text);
    // Must come before the next test, since front() and back() need at least one character. The
    // length is counted in graphemes, not bytes.
    if (characters.empty() || characters.size() > maximum) return false;
    if (!isAsciiLetterOrDigit(characters.front()) || !isAsciiLetterOrDigit(characters.back())) return false;
    return std::ranges::all_of(characters, allowed);
}

std::vector<std::string> lowercasedAll(std::vector<std::string> strings) {
    for (auto& s : strings) s = Text::lowercased(s);
    return strings;
}

// Half-open range. A pivot at either end of a run gives an empty list, which both run parsers
// refuse, so a missing local part or domain needs no check of its own.
std::vector<std::string> slice(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
    return {words.begin() + static_cast<std::ptrdiff_t>(begin), words.begin() + static_cast<std::ptrdiff_t>(end)};
}

double npd(std::string_view a, std::string_view b) { return TermDistance::normalizedPhoneticDistance(a, b); }

// A character that glues to its neighbours when spoken separators are written out.
bool isGlue(std::string_view word) { return word == "@" || AddressCarrier::isLocalSeparatorSymbol(word); }

} // namespace

std::string Address::domain() const { return Text::join(domainLabels, "."); }

// --- Character rules ---------------------------------------------------------------------------------

std::string trimEdges(std::string_view text) {
    const auto characters = Text::graphemes(text);
    return std::string(AddressCharacters::trimCharacters(text, characters, [](std::string_view c) {
        return AddressCharacters::isAscii(c) && !isAsciiLetterOrDigit(c);
    }));
}

std::string localSkeleton(std::string_view text) { return withoutSeparators(Text::lowercased(text)); }

std::string stripSeparators(std::string_view text) { return withoutSeparators(text); }

bool isStrictLocal(std::string_view text) {
    return isStrictRun(text, maxLocalLength, [](std::string_view c) {
        return isAsciiLetterOrDigit(c) || AddressCarrier::isLocalSeparatorSymbol(c);
    });
}

bool isStrictDomainLabel(std::string_view label) {
    return isStrictRun(label, maxLabelLength, [](std::string_view c) { return isAsciiLetterOrDigit(c) || c == "-"; });
}

// Digits are refused, which keeps a number such as 3.14 from passing as a domain: its last label
// would be "14".
bool isTopLevelLabel(std::string_view label) { return AddressCharacters::isAsciiLetters(label, 2, 24); }

std::optional<std::vector<std::string>> dottedLabels(std::string_view token) {
    if (token.find('.') == std::string_view::npos) return std::nullopt;
    auto labels = Text::split(token, ".");
    if (labels.size() < 2 || !std::ranges::all_of(labels, [](const std::string& l) { return isStrictDomainLabel(l); }) ||
        !isTopLevelLabel(labels.back()))
        return std::nullopt;
    return lowercasedAll(std::move(labels));
}

// --- Written addresses -------------------------------------------------------------------------------

std::optional<Address> parseBareAddress(std::string_view token) {
    auto trimmed = trimEdges(token);
    // Exactly one "@" is accepted; a second one gives a third piece and refuses the token.
    const auto pieces = Text::split(trimmed, "@");
    if (pieces.size() != 2 || !isStrictLocal(pieces[0])) return std::nullopt;
    auto labels = dottedLabels(pieces[1]);
    if (!labels) return std::nullopt;
    auto skeleton = localSkeleton(pieces[0]);
    if (skeleton.empty()) return std::nullopt;
    return Address{std::move(trimmed), std::move(skeleton), std::move(*labels)};
}

std::vector<Address> bareAddresses(std::string_view text) {
    std::vector<Address> addresses;
    if (!containsAt(text)) return addresses;
    std::vector<std::string> taken;
    for (const auto& word : Tokenizer::words(text)) {
        if (!containsAt(word)) continue;
        auto address = parseBareAddress(word);
        if (!address) continue;
        auto key = Text::lowercased(address->canonical);
        // Addresses that differ only in case count as one, and the first spelling met is the one
        // kept.
        if (std::ranges::find(taken, key) != taken.end()) continue;
        taken.push_back(std::move(key));
        addresses.push_back(std::move(*address));
        // Reached only after a new address was added, so duplicates and unparsable words don't use
        // up the limit.
        if (addresses.size() == maxAddressesPerTake) break;
    }
    return addresses;
}

// --- Spoken runs -------------------------------------------------------------------------------------

std::optional<std::string> parseLocalRun(const std::vector<std::string>& words) {
    // Pieces and separator words must alternate, starting and ending with a piece, so the count is
    // odd. "jane doe" has two words and is refused, as is an empty list.
    if (words.size() % 2 == 0) return std::nullopt;
    std::string skeleton;
    for (std::size_t p = 0; p < words.size(); ++p) {
        const auto t = trimEdges(words[p]);
        const bool separator = AddressCarrier::isSeparatorWord(Text::lowercased(t));
        if (p % 2 == 1) {
            if (!separator) return std::nullopt;
            continue;
        }
        if (separator || t.empty()) return std::nullopt;
        // A piece may still hold written separators, which are dropped here. What remains is
        // tested byte by byte, so a non-ASCII letter refuses the whole run.
        const auto piece = localSkeleton(t);
        if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return isAsciiLetterOrDigit({&c, 1}); }))
            return std::nullopt;
        skeleton += piece;
    }
    if (skeleton.empty()) return std::nullopt;
    return skeleton;
}

std::optional<std::vector<std::string>> parseDomainRun(const std::vector<std::string>& words) {
    if (words.empty() || (words.size() > 1 && words.size() % 2 == 0)) return std::nullopt;
    // A single word has to be a written domain such as "example.com"; longer runs must spell out
    // each dot.
    if (words.size() == 1) return dottedLabels(trimEdges(words[0]));
    std::vector<std::string> labels;
    for (std::size_t p = 0; p < words.size(); ++p) {
        auto t = trimEdges(words[p]);
        if (p % 2 == 1) {
            if (Text::lowercased(t) != "dot") return std::nullopt;
            continue;
        }
        // A label can't contain a dot itself, so the mixed form "mail.example dot com" is refused.
        if (!isStrictDomainLabel(t)) return std::nullopt;
        labels.push_back(Text::lowercased(t));
    }
    if (!isTopLevelLabel(labels.back())) return std::nullopt;
    return labels;
}

std::optional<SpokenAddress> parseFusedPivot(const std::vector<std::string>& words, std::size_t at) {
    const auto pieces = Text::split(words[at], "@");
    if (pieces.size() != 2) return std::nullopt;
    const auto left = trimEdges(pieces[0]);
    const auto right = trimEdges(pieces[1]);
    // The words before the pivot and the text left of its "@" form one local part, so the
    // alternation rule covers them together. With an empty left side, the preceding words must
    // supply it all.
    auto localWords = slice(words, 0, at);
    if (!left.empty()) localWords.push_back(left);
    auto local = parseLocalRun(localWords);
    if (!local) return std::nullopt;
    std::optional<std::vector<std::string>> labels;
    if (!right.empty()) {
        if (at + 1 != words.size()) return std::nullopt;
        labels = dottedLabels(right);
    } else {
        labels = parseDomainRun(slice(words, at + 1, words.size()));
    }
    if (!labels) return std::nullopt;
    return SpokenAddress{std::move(*local), std::move(*labels)};
}

std::optional<SpokenAddress> parseSpokenRun(const std::vector<std::string>& words) {
    if (words.empty() || words.size() > maxSpokenTokens) return std::nullopt;
    std::optional<SpokenAddress> found;
    // Each "@" word or spoken "at" is tried as the pivot, and the run must be used up on both
    // sides of it. "jane at example dot com" parses at its second word; with "write" in front, the
    // local part has two words and fails.
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<SpokenAddress> success;
        if (containsAt(words[i])) {
            success = parseFusedPivot(words, i);
        } else if (Text::lowercased(trimEdges(words[i])) == "at") {
            auto local = parseLocalRun(slice(words, 0, i));
            auto labels = parseDomainRun(slice(words, i + 1, words.size()));
            if (local && labels) success = SpokenAddress{std::move(*local), std::move(*labels)};
        }
        if (!success) continue;
        if (found) return std::nullopt; // two readings
        found = std::move(success);
    }
    return found;
}

// --- Domains and corrections -------------------------------------------------------------------------

std::optional<double> domainDistance(const std::vector<std::string>& spoken, const std::vector<std::string>& final) {
    // Labels are compared by position, so an added or missing subdomain is a refusal and not a
    // distance.
    if (spoken.size() != final.size() || spoken.size() < 2) return std::nullopt;
    // The last label gets no tolerance beyond case: "com" heard for "org" is refused however close
    // the rest is.
    if (Text::lowercased(spoken.back()) != Text::lowercased(final.back()) || !isTopLevelLabel(final.back()))
        return std::nullopt;
    double sum = 0;
    double weights = 0;
    std::vector<std::string> spokenHost;
    std::vector<std::string> finalHost;
    for (std::size_t i = 0; i + 1 < spoken.size(); ++i) {
        spokenHost.push_back(Text::lowercased(spoken[i]));
        finalHost.push_back(Text::lowercased(final[i]));
        const auto& a = spokenHost.back();
        const auto& b = finalHost.back();
        // Equal labels add nothing to the sum or the weights, so a long matching label can't water
        // down the mean of the changed ones.
        if (a == b) continue;
        const double d = npd(a, b);
        if (d > maxChangedLabelNPD) return std::nullopt;
        // Longer labels weigh more. Distances 0.2 at length 6 and 0.4 at length 4 give (1.2 + 1.6)
        // / 10 = 0.28, not 0.3.
        const auto w = static_cast<double>(std::max(Text::graphemeCount(a), Text::graphemeCount(b)));
        sum += d * w;
        weights += w;
    }
    // The weights are zero when no label changed, so the test also prevents a division by zero.
    if (weights > 0 && sum / weights > maxChangedLabelMeanNPD) return std::nullopt;
    const auto s = Text::join(spokenHost, ".");
    const auto f = Text::join(finalHost, ".");
    // The host is measured again as a whole, without its last label, and this is the value
    // returned. The label tests above only refuse.
    const double distance = npd(s, f);
    if (distance > maxNonTLDDomainNPD) return std::nullopt;
    const auto n = std::max(Text::graphemeCount(s), Text::graphemeCount(f));
    // Names that sound alike can be spelled far apart, so the share of edited letters has its own
    // limit.
    if (n >= 1 && static_cast<double>(Phonetics::levenshtein(s, f)) / static_cast<double>(n) > maxNonTLDSurfaceDistance)
        return std::nullopt;
    return distance;
}

std::optional<Correction> correction(const std::vector<EditDiffer::Run>& runs) {
    // The whole difference must be one replacement ending in a single token. Another edit
    // elsewhere in the text, or an address split over several tokens, yields no correction.
    if (runs.size() != 1 || runs[0].to.size() != 1) return std::nullopt;
    const auto& run = runs[0];
    const auto address = parseBareAddress(run.to[0]);
    if (!address) return std::nullopt;
    const auto spoken = parseSpokenRun(run.from);
    // Local parts must be equal once case and separators are gone; only the domain is matched
    // loosely.
    if (!spoken || spoken->localSkeleton != address->localSkeleton) return std::nullopt;
    const auto distance = domainDistance(spoken->domainLabels, address->domainLabels);
    if (!distance) return std::nullopt;
    auto heard = Text::join(run.from, " ");
    // A change of case alone is not a correction.
    if (Text::lowercased(heard) == Text::lowercased(address->canonical)) return std::nullopt;
    return Correction{0, std::move(heard), address->canonical, *distance};
}

bool isStructuralAddressReplacement(std::string_view inserted, std::string_view finalText) {
    // Skips tokenizing and diffing without changing the answer, since a correction needs an "@" in
    // the final token.
    if (!containsAt(finalText)) return false;
    return correction(EditDiffer::runs(Tokenizer::words(inserted), Tokenizer::words(finalText))).has_value();
}

// --- Spoken equivalent in the raw transcript ---------------------------------------------------------

std::string symbolizeSpokenSeparators(std::string_view text) {
    // Expects lower-case text, because "at" is compared as it stands. Punctuation becomes a space
    // so that it can't cling to a word; dots are left in place.
    std::string cleaned(text);
    for (auto& c : cleaned)
        if (std::string_view(",;:!?\"'()").find(c) != std::string_view::npos) c = ' ';
    std::string out;
    bool previousGlue = false;
    bool first = true;
    for (const auto& piece : AddressCharacters::whitespacePieces(cleaned)) {
        std::string_view word = piece.text;
        if (word == "at")
            word = "@";
        else if (const auto symbol = AddressCarrier::separatorSymbol(word))
            word = *symbol;
        const bool glue = isGlue(word);
        // A space goes only between two ordinary words: "write to jane at example" becomes "write
        // to jane@example".
        if (!first && !glue && !previousGlue) out += ' ';
        out += word;
        previousGlue = glue;
        first = false;
    }
    return out;
}

std::vector<std::string> addressRuns(std::string_view text) {
    std::vector<std::string> runs;
    std::string run;
    auto finish = [&] {
        if (containsAt(run)) runs.push_back(run);
        run.clear();
    };
    for (const auto character : Text::graphemes(text)) {
        // Non-ASCII characters don't break a run, so an accented letter stays in it and prevents a
        // match with a plain spelling.
        const bool breaks = AddressCharacters::isAscii(character) && !isAsciiLetterOrDigit(character) &&
                            character != "@" && !AddressCarrier::isLocalSeparatorSymbol(character);
        if (breaks)
            finish();
        else
            run += character;
    }
    // The last run has no breaking character after it and would be lost without this call.
    finish();
    return runs;
}

bool spokenEquivalentInRaw(std::string_view raw, std::string_view address) {
    const auto lower = Text::lowercased(address);
    const auto target = stripSeparators(lower);
    // An empty target would match the end of any run, so it is refused first.
    if (lower.empty() || target.empty()) return false;
    for (const auto& run : addressRuns(symbolizeSpokenSeparators(Text::lowercased(raw)))) {
        const auto s = stripSeparators(run);
        if (s == target) return true;
        // An "at" of the surrounding sentence also turns into "@": "me at jane at example" becomes
        // "me@jane@example", which still counts for a target "jane@example". The "@" before the
        // match is required so that "maryjane@example" does not. The size test keeps the index in
        // range.
        if (s.size() > target.size() && Text::endsWith(s, target) && s[s.size() - target.size() - 1] == '@')
            return true;
    }
    return false;
}

std::string eventID(std::string_view takeId) { return AddressWinLedger::eventID(takeId); }

} // namespace scrivet::AddressLearning
