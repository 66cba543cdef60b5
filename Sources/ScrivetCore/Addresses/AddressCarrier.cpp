/*
 * Finds one email address in a list of words, matches it by sound to an enrolled address, and
 * builds and checks the term list that carries the chosen one. detectAddressSpan turns written or
 * spoken forms into a Span, and selectCandidate compares it with the addresses from
 * trustedEnrolledEmails, first strictly and then, after a cue word, more loosely. composeCarrier
 * puts the address in front of the existing terms, and acceptance takes a text only if the address
 * occurs in it exactly once. Spans and enrolled addresses pass through the same normalization,
 * which their comparison depends on. The functions keep no state between calls.
 */
#include "ScrivetCore/Addresses/AddressCarrier.hpp"

#include "ScrivetCore/Addresses/AddressCharacters.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

std::string_view toRaw(AddressCarrier::Selection::Branch branch) {
    return branch == AddressCarrier::Selection::Branch::primary ? "primary" : "rescue";
}

// The inverse of toRaw. The two must name the branches alike, and unknown text gives nullopt.
template <>
std::optional<AddressCarrier::Selection::Branch> fromRaw<AddressCarrier::Selection::Branch>(std::string_view raw) {
    if (raw == "primary") return AddressCarrier::Selection::Branch::primary;
    if (raw == "rescue") return AddressCarrier::Selection::Branch::rescue;
    return std::nullopt;
}

} // namespace scrivet

namespace scrivet::AddressCarrier {

namespace {

// These limits are distances, where lower means closer. A single component may reach 0.55 although
// the weighted mean must stay within 0.4, so one badly heard part can be made up for by the
// others.
constexpr double primaryMaxNPD = 0.4;
constexpr double primaryMaxComponentNPD = 0.55;
// The margin in composite distance by which a winner must beat the next candidate, in both
// branches.
constexpr double unambiguousLead = 0.08;
// The rescue branch exchanges a tighter domain limit, 0.2 instead of 0.4, for a looser local one,
// 0.75.
constexpr double rescueMaxDomainNPD = 0.2;
constexpr double rescueMaxLocalNPD = 0.75;
constexpr std::size_t maxKeptTerms = 5;

std::string normalizedSurface(std::string_view text) { return TermDistance::normalizedSurface(text); }
double npd(std::string_view a, std::string_view b) { return TermDistance::normalizedPhoneticDistance(a, b); }

// The lower-cased, edge-trimmed form of a word.
std::string key(std::string_view word) { return Text::lowercased(trimEdgePunctuation(word)); }

bool containsAt(std::string_view word) { return word.find('@') != std::string_view::npos; }

// The local tokens, their start and the domain labels of a word holding "@", as a written address or
// with either side spoken in the neighbouring words.
struct AtTokenParts {
    std::vector<std::string> localTokens;
    // The index of the first word of the local part. cueIntroduces starts its search at the word
    // before it.
    std::size_t localStart = 0;
    std::vector<std::string> labels;
};

// Exactly one "@" is accepted, so "a@b@c" gives nothing. An empty side is looked for in the
// neighbouring words: "ann@" followed by "mail", "dot", "com" gets the labels mail and com.
std::optional<AtTokenParts> atTokenParts(const std::vector<std::string>& words, std::size_t i) {
    const auto pieces = Text::split(words[i], "@");
    if (pieces.size() != 2) return std::nullopt;
    const auto& localText = pieces[0];
    const auto& domainText = pieces[1];
    AtTokenParts parts;
    if (domainText.empty()) {
        auto labels = parseDomainAfter(words, i + 1);
        if (!labels) return std::nullopt;
        parts.labels = std::move(*labels);
    } else {
        auto labels = dottedDomainLabels(domainText);
        if (!labels) return std::nullopt;
        parts.labels = std::move(*labels);
    }
    if (!localText.empty()) {
        // A local part written in the word itself is taken alone; the words before it are not
        // joined to it.
        parts.localTokens = {localText};
        parts.localStart = i;
    } else {
        auto tokens = parseLocalBefore(words, i);
        if (!tokens) return std::nullopt;
        // The count is read before the tokens are moved away on the next line. With three tokens
        // before the word at index 3, the local part starts at 0.
        parts.localStart = i - tokens->size();
        parts.localTokens = std::move(*tokens);
    }
    return parts;
}

// Gives nothing if the tokens hold only separators or punctuation, so a Span has at least one
// component. The joined forms are made first because the vectors they are built from are moved
// into the span afterwards.
std::optional<Span> makeSpan(std::vector<std::string> localTokens, std::vector<std::string> domainLabels,
                             bool hasIntroducingCue) {
    auto components = localComponents(localTokens);
    if (components.empty()) return std::nullopt;
    Span span;
    span.joinedLocal = Text::join(components, "");
    span.domain = Text::join(domainLabels, ".");
    span.localTokens = std::move(localTokens);
    span.localComponents = std::move(components);
    span.domainLabels = std::move(domainLabels);
    span.hasExplicitCue = hasIntroducingCue;
    return span;
}

// The "@" is evidence enough for a span. The cue is only recorded, and selectCandidate needs it
// later for its rescue branch.
std::optional<Span> spanFromAtToken(const std::vector<std::string>& words, const std::vector<std::string>& lower,
                                    std::size_t i) {
    auto parts = atTokenParts(words, i);
    if (!parts) return std::nullopt;
    const bool cue = cueIntroduces(lower, parts->localStart);
    return makeSpan(std::move(parts->localTokens), std::move(parts->labels), cue);
}

// The word "at" is common in ordinary speech, so two parsable sides do not suffice: the local part
// must also hold a separator word or an underscore, or a cue must introduce it. In "look at
// example dot com" both sides parse, but with nothing before "look" there is no cue, and no span
// results.
std::optional<Span> spanFromSpokenAt(const std::vector<std::string>& words, const std::vector<std::string>& lower,
                                     std::size_t atIndex) {
    auto labels = parseDomainAfter(words, atIndex + 1);
    auto localTokens = parseLocalBefore(words, atIndex);
    if (!labels || !localTokens) return std::nullopt;
    const bool cue = cueIntroduces(lower, atIndex - localTokens->size());
    const bool spelled = std::ranges::any_of(*localTokens, [](const std::string& t) {
        return isSeparatorWord(key(t)) || t.find('_') != std::string::npos;
    });
    if (!spelled && !cue) return std::nullopt;
    return makeSpan(std::move(*localTokens), std::move(*labels), cue);
}

// Compares the joined local parts and the domains exactly, not by sound. Where the local part was
// split does not matter, since the components are joined without a separator.
bool landsAs(const std::vector<std::string>& localTokens, const std::vector<std::string>& labels,
             std::string_view localSkeleton, std::string_view domain) {
    const auto components = localComponents(localTokens);
    return !components.empty() && Text::join(components, "") == localSkeleton && Text::join(labels, ".") == domain;
}

bool regionMatches(const std::vector<std::string>& words, std::size_t atTokenIndex, std::string_view localSkeleton,
                   std::string_view domain) {
    const auto parts = atTokenParts(words, atTokenIndex);
    return parts && landsAs(parts->localTokens, parts->labels, localSkeleton, domain);
}

// The pointer leads into the enrolled list given to selectCandidate, so a Scored must not outlive
// that list.
struct Scored {
    const EnrolledEmail* e = nullptr;
    double joinedLocalNPD = 0;
    double domainNPD = 0;
    double composite = 0;
    bool primaryEligible = false;
};

bool componentsAgree(const Span& span, const ParsedEmail& parsed) {
    if (span.localComponents.size() != parsed.localComponents.size()) return false;
    double weighted = 0;
    double weights = 0;
    for (std::size_t i = 0; i < span.localComponents.size(); ++i) {
        const auto& a = span.localComponents[i];
        const auto& b = parsed.localComponents[i];
        const double d = npd(a, b);
        if (d > primaryMaxComponentNPD) return false;
        const auto w = static_cast<double>(std::max(Text::graphemeCount(a), Text::graphemeCount(b)));
        weighted += d * w;
        weights += w;
    }
    // The test for a positive weight also keeps the division from running on zero.
    return weights > 0 && weighted / weights <= primaryMaxNPD;
}

// Lower composite first, then more confirmations, then canonical.
bool rankedBefore(const Scored& a, const Scored& b) {
    if (a.composite != b.composite) return a.composite < b.composite;
    if (a.e->confirmations != b.e->confirmations) return a.e->confirmations > b.e->confirmations;
    return a.e->canonical < b.e->canonical;
}

const Scored* unambiguousBest(const std::vector<Scored>& ranked) {
    if (ranked.empty()) return nullptr;
    if (ranked.size() == 1) return &ranked[0];
    return ranked[1].composite - ranked[0].composite >= unambiguousLead ? &ranked[0] : nullptr;
}

Selection selection(const EnrolledEmail& e, Selection::Branch branch) {
    return Selection{e.canonical, e.parsed.localComponents, e.parsed.domain, branch};
}

} // namespace

// --- Tables ------------------------------------------------------------------------------------------

std::optional<std::string_view> separatorSymbol(std::string_view word) {
    for (const auto& separator : separatorWords)
        if (separator.word == word) return separator.symbol;
    return std::nullopt;
}

bool isCueWord(std::string_view word) { return std::ranges::find(cueWords, word) != cueWords.end(); }

bool isCueFillerWord(std::string_view word) {
    return std::ranges::find(cueFillerWords, word) != cueFillerWords.end();
}

bool isLocalSeparatorSymbol(std::string_view character) {
    return std::ranges::find(localSeparatorSymbols, character) != localSeparatorSymbols.end();
}

// --- Detection pieces --------------------------------------------------------------------------------

std::vector<std::string> addressTokens(std::string_view text) {
    // Closes up an at sign that stands between single spaces, so "ann @ mail.com" becomes one word
    // with both sides written in it, not a lone "@" whose sides must be searched for in the
    // neighbours.
    return AddressCharacters::whitespaceWords(Text::replacingAll(text, " @ ", "@"));
}

// Only the ends are trimmed: "(ann.lee)," becomes "ann.lee", with the inner dot kept.
std::string trimEdgePunctuation(std::string_view text) {
    const auto characters = Text::graphemes(text);
    return std::string(AddressCharacters::trimCharacters(
        text, characters, [](std::string_view c) { return !TermDistance::isLetterOrNumber(c); }));
}

// Separator words give no component, and separator symbols end the current one. Pieces with an
// empty surface are dropped, so symbols in a row or at an edge leave no empty components.
std::vector<std::string> localComponents(const std::vector<std::string>& tokens) {
    std::vector<std::string> components;
    for (const auto& token : tokens) {
        if (isSeparatorWord(key(token))) continue;
        std::string piece;
        auto flush = [&] {
            if (piece.empty()) return;
            auto surface = normalizedSurface(piece);
            if (!surface.empty()) components.push_back(std::move(surface));
            piece.clear();
        };
        for (const auto character : Text::graphemes(token)) {
            if (isLocalSeparatorSymbol(character))
                flush();
            else
                piece += character;
        }
        // The text after the last symbol has nothing behind it to end it, so it is flushed here.
        flush();
    }
    return components;
}

// Needs two labels or more, none empty, and a last label of ASCII letters within the bounds 2 and
// 24. "mail" alone fails, and so does "mail.c0m".
bool isValidDomain(const std::vector<std::string>& labels) {
    if (labels.size() < 2) return false;
    if (std::ranges::any_of(labels, [](const std::string& l) { return l.empty(); })) return false;
    return AddressCharacters::isAsciiLetters(labels.back(), 2, 24);
}

std::optional<std::vector<std::string>> dottedDomainLabels(std::string_view token) {
    // The trim removes a full stop that ends a sentence: "mail.com." gives mail and com. Without
    // it the empty label after the last dot would make the domain invalid. An inner ".." still
    // fails for that reason.
    const auto trimmed = trimEdgePunctuation(token);
    if (trimmed.find('.') == std::string::npos) return std::nullopt;
    std::vector<std::string> labels;
    for (const auto& piece : Text::split(trimmed, ".")) labels.push_back(normalizedSurface(piece));
    if (!isValidDomain(labels)) return std::nullopt;
    return labels;
}

// "dot" is the connector in a spoken domain, so it cannot be a label itself.
bool isDomainLabel(std::string_view token) {
    return !normalizedSurface(token).empty() && Text::lowercased(token) != "dot";
}

// A word that already holds a whole dotted domain is taken as it is. Otherwise labels are read as
// a word followed by pairs of "dot" and a label. For "mail dot com please" the first pair adds
// com, and "please" has no partner, so the labels are mail and com. Words after the domain are
// ignored.
std::optional<std::vector<std::string>> parseDomainAfter(const std::vector<std::string>& words,
                                                         std::size_t startIndex) {
    if (startIndex >= words.size()) return std::nullopt;
    if (auto labels = dottedDomainLabels(words[startIndex])) return labels;
    if (!isDomainLabel(words[startIndex])) return std::nullopt;
    std::vector<std::string> labels{normalizedSurface(words[startIndex])};
    for (std::size_t i = startIndex + 1; i + 1 < words.size(); i += 2) {
        if (key(words[i]) != "dot" || !isDomainLabel(words[i + 1])) break;
        labels.push_back(normalizedSurface(words[i + 1]));
    }
    if (!isValidDomain(labels)) return std::nullopt;
    return labels;
}

// Walks backwards from the word before endIndex, two words at a time, as long as a separator word
// stands between two plain words. With "dot" as a separator, "write ann dot lee" and endIndex 4
// start at "lee", step back to "ann" and stop there, giving ann, dot, lee. The separators stay in
// the result, because callers count the words and look for them.
std::optional<std::vector<std::string>> parseLocalBefore(const std::vector<std::string>& words, std::size_t endIndex) {
    if (endIndex == 0 || endIndex > words.size()) return std::nullopt;
    const auto& last = words[endIndex - 1];
    if (last.empty() || isSeparatorWord(key(last))) return std::nullopt;
    std::size_t first = endIndex - 1;
    while (first >= 2) {
        const auto& separator = words[first - 1];
        const auto& previous = words[first - 2];
        if (!isSeparatorWord(key(separator))) break;
        if (previous.empty() || isSeparatorWord(key(previous))) break;
        first -= 2;
    }
    return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first),
                                    words.begin() + static_cast<std::ptrdiff_t>(endIndex));
}

// Looks back over at most five words, nearest first. Only filler words may stand between the cue
// and the local part; another word ends the search. The list must be lower-cased already. With
// localStart 2 only the words at 1 and 0 are looked at.
bool cueIntroduces(const std::vector<std::string>& lower, std::size_t localStart) {
    if (localStart == 0 || localStart > lower.size()) return false;
    const std::size_t k = localStart - 1;
    const std::size_t looks = std::min<std::size_t>(k, 4) + 1;
    for (std::size_t step = 0; step < looks; ++step) {
        const auto& word = lower[k - step];
        if (isCueWord(word)) return true;
        if (!isCueFillerWord(word)) return false;
    }
    return false;
}

// --- Detection, parsing and selection ----------------------------------------------------------------

std::optional<Span> detectAddressSpan(const std::vector<std::string>& words) {
    // The lower-cased words, made when an at sign or a spoken "at" is first met.
    std::vector<std::string> lowerWords;
    const auto lowered = [&]() -> const std::vector<std::string>& {
        if (lowerWords.size() != words.size()) {
            lowerWords.reserve(words.size());
            for (const auto& word : words) lowerWords.push_back(Text::lowercased(word));
        }
        return lowerWords;
    };
    // A spoken "at" trims to the two bytes [aA][tT] side by side (only "A" and "T" lower-case to "a"
    // and "t"). In an ASCII word every byte is a character, so any other letter or digit would
    // survive the trim.
    const auto mayBeAt = [](std::string_view word) {
        // This is a cheap filter before the costlier key(), which makes the decision. It may let
        // other words through but must not drop a real "at": "At," passes, while "that" fails with
        // four letters. Words with non-ASCII bytes pass on the pair alone, since those bytes may
        // be quotation marks that the trim removes.
        bool pair = false;
        bool ascii = true;
        std::size_t alphanumerics = 0;
        for (std::size_t p = 0; p < word.size(); ++p) {
            const auto c = static_cast<unsigned char>(word[p]);
            if (c >= 0x80) ascii = false;
            else if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ++alphanumerics;
            if ((c | 0x20) == 'a' && p + 1 < word.size() && (static_cast<unsigned char>(word[p + 1]) | 0x20) == 't') pair = true;
        }
        return pair && (!ascii || alphanumerics == 2);
    };
    std::optional<Span> found;
    int count = 0;
    // Counts written and spoken spans together. A second span stops both loops and makes the
    // result empty, even if it spells the same address, so the caller gets a span only when there
    // is just one.
    auto consider = [&](std::optional<Span> span) {
        if (!span) return;
        if (++count == 1) found = std::move(span);
    };
    for (std::size_t i = 0; i < words.size() && count < 2; ++i)
        if (containsAt(words[i])) consider(spanFromAtToken(words, lowered(), i));
    for (std::size_t i = 0; i < words.size() && count < 2; ++i)
        if (mayBeAt(words[i]) && key(words[i]) == "at") consider(spanFromSpokenAt(words, lowered(), i));
    return count == 1 ? found : std::nullopt;
}

// Splits and normalizes the stored address in the same way as a detected span, since
// selectCandidate and landsAs compare the two results directly. Anything but one "@", an empty
// local part or an invalid domain gives nullopt.
std::optional<ParsedEmail> parseEnrolledEmail(std::string_view canonical) {
    const auto pieces = Text::split(canonical, "@");
    if (pieces.size() != 2) return std::nullopt;
    auto components = localComponents({pieces[0]});
    if (components.empty()) return std::nullopt;
    std::vector<std::string> labels;
    for (const auto& piece : Text::split(trimEdgePunctuation(pieces[1]), ".")) labels.push_back(normalizedSurface(piece));
    if (!isValidDomain(labels)) return std::nullopt;
    ParsedEmail parsed;
    parsed.joinedLocal = Text::join(components, "");
    parsed.domain = Text::join(labels, ".");
    parsed.localComponents = std::move(components);
    parsed.domainLabels = std::move(labels);
    return parsed;
}

std::vector<EnrolledEmail> trustedEnrolledEmails(const std::vector<DictionaryEntry>& entries) {
    std::vector<EnrolledEmail> enrolled;
    for (const auto& entry : entries) {
        // Only a canonical with an at sign can parse as an address: the cheap test first.
        if (entry.canonical.find('@') == std::string::npos || !entry.isEnforced()) continue;
        // A learned entry is left out if one of its confusions is an edge-truncation pair with the
        // canonical form. A pinned replacement or earned authority lifts this check, and entries
        // of other provenance are not subject to it.
        if (entry.provenance == EntryProvenance::learned && !entry.pinnedReplacement && !entry.hasEarnedAuthority() &&
            entry.confusions && std::ranges::any_of(*entry.confusions, [&](const DictionaryEntry::Confusion& c) {
                return DictionaryEntry::edgeTruncationPair(entry.canonical, c.heard);
            }))
            continue;
        if (auto parsed = parseEnrolledEmail(entry.canonical))
            enrolled.push_back({entry.canonical, std::move(*parsed), entry.confirmations});
    }
    // Sorting by canonical makes the result independent of the order in which addresses appear in
    // the dictionary.
    std::ranges::stable_sort(enrolled, [](const EnrolledEmail& a, const EnrolledEmail& b) { return a.canonical < b.canonical; });
    return enrolled;
}

// Tries the strict primary branch first and then the rescue branch, and gives nullopt when neither
// finds a clear winner. Choosing no address is preferred to choosing between close ones.
std::optional<Selection> selectCandidate(const Span& span, const std::vector<EnrolledEmail>& enrolled) {
    if (span.localComponents.empty() || enrolled.empty()) return std::nullopt;
    std::vector<Scored> scored;
    scored.reserve(enrolled.size());
    // Many addresses share a domain: its distance is worked out once. The span's texts are
    // prepared for distances once for every address (`npd` is the distance of two prepared texts).
    std::unordered_map<std::string_view, double> domainDistances;
    const TermDistance::Key spanLocal(span.joinedLocal);
    std::optional<TermDistance::Key> spanDomain;
    for (const auto& e : enrolled) {
        Scored s;
        s.e = &e;
        s.joinedLocalNPD = TermDistance::distance(spanLocal, TermDistance::Key(e.parsed.joinedLocal));
        // The keys are views into the enrolled addresses, which stay unchanged during the call.
        // The 0.0 is a placeholder that the block below overwrites when the domain is new.
        const auto [known, added] = domainDistances.try_emplace(e.parsed.domain, 0.0);
        if (added) {
            if (!spanDomain) spanDomain.emplace(span.domain);
            known->second = TermDistance::distance(*spanDomain, TermDistance::Key(e.parsed.domain));
        }
        s.domainNPD = known->second;
        // The local part weighs more than the domain: distances 0.3 and 0.1 give 0.18 + 0.04 =
        // 0.22.
        s.composite = 0.6 * s.joinedLocalNPD + 0.4 * s.domainNPD;
        // Each part has to pass by itself, because the composite can hide a poor local part: 0.6
        // with an exact domain gives 0.36, yet 0.6 is over the limit of 0.4.
        s.primaryEligible = s.joinedLocalNPD <= primaryMaxNPD && s.domainNPD <= primaryMaxNPD &&
                            componentsAgree(span, e.parsed);
        scored.push_back(s);
    }

    std::vector<Scored> eligible;
    std::ranges::copy_if(scored, std::back_inserter(eligible), [](const Scored& s) { return s.primaryEligible; });
    std::ranges::stable_sort(eligible, rankedBefore);
    // Primary candidates that are too close together do not end the search; with a cue the rescue
    // branch still gets its turn.
    if (const auto* best = unambiguousBest(eligible)) return selection(*best->e, Selection::Branch::primary);

    if (!span.hasExplicitCue) return std::nullopt;
    const Scored* c = nullptr;
    for (const auto& s : scored) {
        // The count is by address, so two enrolled addresses at the same fitting domain already
        // rule out a rescue.
        if (s.domainNPD > rescueMaxDomainNPD) continue;
        if (c) return std::nullopt; // more than one domain fits
        c = &s;
    }
    if (!c || c->joinedLocalNPD > rescueMaxLocalNPD) return std::nullopt;
    std::vector<Scored> others;
    // The rivals are all other addresses, including those that failed the primary limits. One with
    // a better composite blocks the rescue too: 0.30 against 0.40 gives -0.10, which is below the
    // required lead.
    std::ranges::copy_if(scored, std::back_inserter(others),
                         [&](const Scored& s) { return s.e->canonical != c->e->canonical; });
    std::ranges::stable_sort(others, rankedBefore);
    if (!others.empty() && others.front().composite - c->composite < unambiguousLead) return std::nullopt;
    return selection(*c->e, Selection::Branch::rescue);
}

// --- Carrier and acceptance --------------------------------------------------------------------------

std::vector<std::string> composeCarrier(const std::vector<std::string>& existing, std::string_view address,
                                        const std::vector<std::string>& speculative) {
    // Collects each unbroken run of the address's components, so that existing terms which merely
    // repeat a part of it can be left out. Components ann, lee and x give ann, annlee, annleex,
    // lee, leex and x. If the address does not parse, the set stays empty and no term is dropped
    // for this reason.
    std::unordered_set<std::string> fragments;
    if (const auto parsed = parseEnrolledEmail(address)) {
        const auto& components = parsed->localComponents;
        for (std::size_t i = 0; i < components.size(); ++i) {
            std::string fragment;
            for (std::size_t j = i; j < components.size(); ++j) fragments.insert(fragment += components[j]);
        }
    }
    std::vector<std::string> kept;
    for (const auto& term : existing)
        if (!fragments.contains(normalizedSurface(term))) kept.push_back(term);

    std::unordered_set<std::string> speculativeSurfaces;
    for (const auto& term : speculative) speculativeSurfaces.insert(normalizedSurface(term));
    // Cuts the list to five terms. Speculative terms go first, in list order, and when none is
    // left the front term goes. With seven terms of which one is speculative, that one is removed
    // and then the first of the rest. Speculative terms only guide this choice; they are not added
    // to the list.
    while (kept.size() > maxKeptTerms) {
        const auto it = std::ranges::find_if(
            kept, [&](const std::string& term) { return speculativeSurfaces.contains(normalizedSurface(term)); });
        kept.erase(it == kept.end() ? kept.begin() : it);
    }

    // The address comes first and does not count towards the limit, so the result holds at most
    // six entries.
    std::vector<std::string> carrier{std::string(address)};
    carrier.insert(carrier.end(), kept.begin(), kept.end());
    return carrier;
}

// The address must parse and must occur exactly once: a text without it and a text that repeats it
// are both refused. A text containing "may mention" in any case is refused before the count.
bool acceptance(std::string_view biasedText, std::string_view address) {
    const auto parsed = parseEnrolledEmail(address);
    if (!parsed) return false;
    if (Text::contains(Text::lowercased(biasedText), "may mention")) return false;
    return countLandings(Tokenizer::words(biasedText), parsed->joinedLocal, parsed->domain) == 1;
}

// Counts written and spoken occurrences. Unlike spanFromSpokenAt, the spoken form needs no cue or
// separator here, because local part and domain must equal the expected ones exactly. The count
// runs to the end, so it is the full number of occurrences.
int countLandings(const std::vector<std::string>& words, std::string_view localSkeleton, std::string_view domain) {
    int landings = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (containsAt(words[i]) && regionMatches(words, i, localSkeleton, domain)) ++landings;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (Text::lowercased(words[i]) != "at") continue;
        const auto labels = parseDomainAfter(words, i + 1);
        const auto localTokens = parseLocalBefore(words, i);
        if (labels && localTokens && landsAs(*localTokens, *labels, localSkeleton, domain)) ++landings;
    }
    return landings;
}

} // namespace scrivet::AddressCarrier
