#include "ScrivetCore/Addresses/AddressEvidence.hpp"

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Addresses/AddressCharacters.hpp"
#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Addresses/AddressMatch.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <array>

namespace scrivet::AddressEvidence {

namespace {

using AddressCharacters::isAsciiLetterOrDigit;
using AddressLearning::trimEdges;

// --- Word tables ---------------------------------------------------------------------------------

constexpr std::array<std::string_view, 5> recipientVerbs{"send", "forward", "email", "shoot", "write"};
constexpr std::array<std::string_view, 1> recipientVerbsRequiringObject{"write"};
constexpr std::array<std::string_view, 9> recipientObjects{"it",  "this", "that",  "them", "everything",
                                                           "anything", "all", "these", "those"};
constexpr std::array<std::string_view, 4> leftExtensionStopObjects{"it", "this", "that", "them"};
constexpr std::array<std::string_view, 4> deliveryInterposerWords{"anytime", "directly", "again", "now"};
constexpr std::array<std::string_view, 6> clauseTerminators{".", ",", ";", ":", "!", "?"};
constexpr std::array<std::string_view, 4> sentenceTerminators{".", "!", "?", ";"};
constexpr std::array<std::string_view, 9> conditionalWords{"if",       "unless",   "suppose",        "supposing", "imagine",
                                                           "assuming", "hypothetically", "were", "whether"};
constexpr std::array<std::string_view, 27> negationWords{
    "not",    "never",   "cannot", "stop",   "avoid", "unable",    "without",  "nor",     "neither",
    "dont",   "don't",   "doesnt", "doesn't", "didnt", "didn't",   "wont",     "won't",   "cant",
    "can't",  "shouldnt", "shouldn't", "wouldnt", "wouldn't", "isnt", "isn't", "arent", "aren't",
};

using Phrase = std::vector<std::string_view>;
const std::array<Phrase, 13>& deliveryPhrases() {
    static const std::array<Phrase, 13> phrases{{
        {"email", "me", "at"},
        {"e-mail", "me", "at"},
        {"email", "it", "to", "me", "at"},
        {"email", "them", "to", "me", "at"},
        {"send", "it", "to", "me", "at"},
        {"send", "that", "to", "me", "at"},
        {"send", "them", "to", "me", "at"},
        {"send", "me", "an", "email", "at"},
        {"send", "me", "a", "note", "at"},
        {"reach", "me", "at"},
        {"contact", "me", "at"},
        {"write", "to", "me", "at"},
        {"get", "back", "to", "me", "at"},
    }};
    return phrases;
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::ranges::find(table, word) != table.end();
}

constexpr std::size_t maxComponents = 3;
constexpr std::size_t maxSpanTokens = 24;
constexpr std::size_t minPlainWordLength = 2;
constexpr std::size_t maxPlainWordLength = 32;
constexpr std::int64_t maxRevertDebt = 6;

// --- Scan ----------------------------------------------------------------------------------------

struct Tokens {
    std::vector<AddressCharacters::Piece> pieces;
    std::vector<std::string> lower;

    std::size_t size() const { return pieces.size(); }
    std::string_view text(std::size_t i) const { return pieces[i].text; }
    // The lower-cased token trimmed of ASCII punctuation.
    std::string word(std::size_t i) const { return trimEdges(lower[i]); }
};

struct Candidate {
    std::size_t localStart = 0;
    std::size_t pivot = 0;
    std::size_t last = 0;
    std::vector<std::string> localTokens;
    std::vector<std::string> components;
    std::string skeleton;
    std::vector<std::string> labels;
    bool fusedToLocal = false;
};

struct LocalExtent {
    std::size_t first = 0;
    std::vector<std::string> components;
};

struct DomainExtent {
    std::vector<std::string> labels;
    std::size_t last = 0;
};

bool isStrictLabel(std::string_view t) { return AddressLearning::isStrictDomainLabel(t); }

std::optional<std::string> normalizedComponent(std::string_view w) {
    const auto trimmed = trimEdges(w);
    if (trimmed.empty()) return std::nullopt;
    auto k = AddressLearning::localSkeleton(trimmed);
    if (k.empty() || !std::ranges::all_of(k, [](char c) { return isAsciiLetterOrDigit({&c, 1}); }))
        return std::nullopt;
    return k;
}

bool isNameCased(std::string_view w) {
    if (!AddressCharacters::isAsciiLetters(w, minPlainWordLength, maxPlainWordLength)) return false;
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!upper(w[0])) return false;
    const auto rest = w.substr(1);
    return std::ranges::all_of(rest, upper) || std::ranges::none_of(rest, upper);
}

bool endsLeftExtension(std::string_view word) {
    const auto u = trimEdges(word);
    return u == "at" || AddressCarrier::isCueWord(u) || AddressCarrier::isCueFillerWord(u) ||
           AddressCarrier::isSeparatorWord(u) || in(recipientVerbs, u) || in(leftExtensionStopObjects, u);
}

std::optional<DomainExtent> domainAfter(const Tokens& tokens, std::size_t a) {
    if (a >= tokens.size()) return std::nullopt;
    const auto t = trimEdges(tokens.text(a));
    if (auto labels = AddressLearning::dottedLabels(t)) return DomainExtent{std::move(*labels), a};
    if (!isStrictLabel(t)) return std::nullopt;
    std::vector<std::string> labels{Text::lowercased(t)};
    while (a + 2 < tokens.size()) {
        const auto next = trimEdges(tokens.text(a + 2));
        if (tokens.word(a + 1) != "dot" || !isStrictLabel(next)) break;
        labels.push_back(Text::lowercased(next));
        a += 2;
    }
    if (labels.size() < 2 || !AddressLearning::isTopLevelLabel(labels.back())) return std::nullopt;
    return DomainExtent{std::move(labels), a};
}

std::optional<LocalExtent> extractLocal(const Tokens& tokens, std::size_t e, std::string_view prefix) {
    std::vector<std::string> components;
    std::size_t s = 0;
    const bool fused = !prefix.empty();
    if (!fused) {
        if (e == 0) return std::nullopt;
        const std::size_t j = e - 1;
        if (AddressCarrier::isSeparatorWord(tokens.word(j))) return std::nullopt;
        auto component = normalizedComponent(tokens.text(j));
        if (!component) return std::nullopt;
        components.push_back(std::move(*component));
        s = j;
    } else {
        auto component = normalizedComponent(prefix);
        if (!component) return std::nullopt;
        components.push_back(std::move(*component));
        s = e;
    }
    while (components.size() < maxComponents) {
        if (s >= 2 && AddressCarrier::isSeparatorWord(tokens.word(s - 1)) &&
            !AddressCarrier::isSeparatorWord(tokens.word(s - 2))) {
            if (auto component = normalizedComponent(tokens.text(s - 2))) {
                components.insert(components.begin(), std::move(*component));
                s -= 2;
                continue;
            }
        }
        if (s == 0 || endsLeftExtension(tokens.lower[s - 1])) break;
        const auto w = tokens.text(s - 1);
        if (!AddressCharacters::isAsciiLetters(w, minPlainWordLength, maxPlainWordLength)) break;
        if (fused && !isNameCased(w)) break;
        auto component = normalizedComponent(w);
        if (!component) break;
        components.insert(components.begin(), std::move(*component));
        s -= 1;
    }
    return LocalExtent{s, std::move(components)};
}

std::optional<Candidate> makeCandidate(const Tokens& tokens, std::size_t pivot, DomainExtent domain,
                                       LocalExtent local, std::string_view prefix) {
    Candidate c;
    c.localStart = local.first;
    c.pivot = pivot;
    c.last = domain.last;
    for (std::size_t k = local.first; k < pivot; ++k) c.localTokens.emplace_back(tokens.text(k));
    if (!prefix.empty()) c.localTokens.emplace_back(prefix);
    c.skeleton = Text::join(local.components, "");
    c.components = std::move(local.components);
    c.labels = std::move(domain.labels);
    c.fusedToLocal = !prefix.empty();
    return c;
}

std::optional<Candidate> fusedCandidate(const Tokens& tokens, std::size_t i) {
    const auto pieces = Text::split(tokens.text(i), "@");
    if (pieces.size() != 2) return std::nullopt;
    const auto prefix = trimEdges(pieces[0]);
    const auto suffix = trimEdges(pieces[1]);
    std::optional<DomainExtent> domain;
    if (!suffix.empty()) {
        if (auto labels = AddressLearning::dottedLabels(suffix)) domain = DomainExtent{std::move(*labels), i};
    } else {
        domain = domainAfter(tokens, i + 1);
    }
    if (!domain) return std::nullopt;
    auto local = extractLocal(tokens, i, prefix);
    if (!local) return std::nullopt;
    return makeCandidate(tokens, i, std::move(*domain), std::move(*local), prefix);
}

std::optional<Candidate> candidate(const Tokens& tokens, std::size_t i) {
    if (tokens.text(i).find('@') != std::string_view::npos) return fusedCandidate(tokens, i);
    // The trimmed word is "at" only if the lower-cased token holds both letters: most do not.
    const auto& lower = tokens.lower[i];
    if (lower.find('a') == std::string::npos || lower.find('t') == std::string::npos) return std::nullopt;
    if (tokens.word(i) != "at") return std::nullopt;
    auto domain = domainAfter(tokens, i + 1);
    if (!domain) return std::nullopt;
    auto local = extractLocal(tokens, i, {});
    if (!local) return std::nullopt;
    return makeCandidate(tokens, i, std::move(*domain), std::move(*local), {});
}

bool deliveryPhraseIntroduces(const std::vector<std::string>& lower, std::size_t s) {
    for (const auto& phrase : deliveryPhrases()) {
        const std::size_t n = phrase.size();
        if (s >= n && std::equal(phrase.begin(), phrase.end(), lower.begin() + static_cast<std::ptrdiff_t>(s - n)))
            return true;
        if (n < 2 || s <= n) continue;
        const std::size_t start = s - n - 1;
        for (std::size_t j = 1; j < n; ++j) {
            bool matches = in(deliveryInterposerWords, lower[start + j]);
            for (std::size_t k = 0; matches && k < n; ++k)
                matches = lower[start + (k < j ? k : k + 1)] == phrase[k];
            if (matches) return true;
        }
    }
    return false;
}

bool qualifiesWithoutFusion(const Candidate& c, const Tokens& tokens) {
    const bool spelled = std::ranges::any_of(c.localTokens, [](const std::string& t) {
        return AddressCarrier::isSeparatorWord(Text::lowercased(trimEdges(t))) || t.find('_') != std::string::npos;
    });
    return spelled || AddressCarrier::cueIntroduces(tokens.lower, c.localStart) ||
           deliveryPhraseIntroduces(tokens.lower, c.localStart);
}

bool recipientSlotIntroduces(const Tokens& tokens, std::size_t s) {
    if (s < 2 || tokens.word(s - 1) != "to") return false;
    const bool hasObject = in(recipientObjects, tokens.word(s - 2));
    if (hasObject && s == 2) return false;
    const auto verb = tokens.word(hasObject ? s - 3 : s - 2);
    if (!in(recipientVerbs, verb)) return false;
    return hasObject || !in(recipientVerbsRequiringObject, verb);
}

bool bridgesClause(const Tokens& tokens, std::size_t from, std::size_t through) {
    for (std::size_t k = from; k < through; ++k) {
        const auto characters = Text::graphemes(tokens.text(k));
        if (!characters.empty() && in(clauseTerminators, characters.back())) return true;
    }
    return false;
}

bool endsGoverningSentence(std::string_view t) {
    const auto characters = Text::graphemes(t);
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        if (in(sentenceTerminators, *it)) return true;
        if (isAsciiLetterOrDigit(*it)) return false;
    }
    return false;
}

class QuotationState {
public:
    void leading(std::string_view c) {
        if (c == "\u201C" || c == "\"") ++double_;
        else if (c == "\u2018" || c == "'") ++single_;
        else if (c == "\u201D") close(double_);
        else if (c == "\u2019") close(single_);
    }
    void trailing(std::string_view c) {
        if (c == "\u201C") ++double_;
        else if (c == "\u2018") ++single_;
        else if (c == "\u201D" || c == "\"") close(double_);
        else if (c == "\u2019" || c == "'") close(single_);
    }
    bool refuses() const { return double_ > 0 || single_ > 0 || unbalanced_; }

private:
    void close(int& counter) {
        if (counter == 0)
            unbalanced_ = true;
        else
            --counter;
    }
    int double_ = 0;
    int single_ = 0;
    bool unbalanced_ = false;
};

bool quotationRefuses(const Tokens& tokens, std::size_t s) {
    QuotationState state;
    for (std::size_t k = 0; k <= s; ++k) {
        const auto text = tokens.text(k);
        if (Text::isASCII(text)) {
            // Every byte is a character: a token holds no white space, so no CR LF.
            const auto isWord = [&](std::size_t i) { return isAsciiLetterOrDigit(text.substr(i, 1)); };
            std::size_t firstWord = 0;
            while (firstWord < text.size() && !isWord(firstWord)) ++firstWord;
            for (std::size_t i = 0; i < firstWord; ++i) state.leading(text.substr(i, 1));
            if (k == s || firstWord == text.size()) continue;
            std::size_t lastWord = text.size();
            while (!isWord(lastWord - 1)) --lastWord;
            for (std::size_t i = lastWord; i < text.size(); ++i) state.trailing(text.substr(i, 1));
            continue;
        }
        const auto characters = Text::graphemes(text);
        const auto firstWord = std::ranges::find_if(characters, isAsciiLetterOrDigit);
        for (auto it = characters.begin(); it != firstWord; ++it) state.leading(*it);
        if (k == s || firstWord == characters.end()) continue;
        const auto lastWord = std::ranges::find_if(characters.rbegin(), characters.rend(), isAsciiLetterOrDigit).base();
        for (auto it = lastWord; it != characters.end(); ++it) state.trailing(*it);
    }
    return state.refuses();
}

bool speechActRefuses(const Tokens& tokens, std::size_t s) {
    if (quotationRefuses(tokens, s)) return true;
    for (std::size_t j = s; j-- > 0;) {
        if (endsGoverningSentence(tokens.text(j))) return false;
        const auto word = tokens.word(j);
        if (in(negationWords, word) || in(conditionalWords, word)) return true;
    }
    return false;
}

// --- Selection -----------------------------------------------------------------------------------

CleanupHint promotedHint(const DictionaryEntry& entry, const Span& span) {
    CleanupHint hint;
    hint.canonical = entry.canonical;
    hint.heardNear = span.text;
    hint.soundsLike = entry.firstVariants();
    hint.trust = HintTrust::high;
    hint.knownConfusions = entry.topConfusions();
    hint.learningPolicy = entry.learningPolicy;
    return hint;
}

} // namespace

std::string Span::domain() const { return Text::join(domainLabels, "."); }

std::optional<Span> scanSpan(std::string_view raw) {
    Tokens tokens;
    tokens.pieces = AddressCharacters::whitespacePieces(raw);
    if (tokens.pieces.empty()) return std::nullopt;
    tokens.lower.reserve(tokens.size());
    for (const auto& piece : tokens.pieces) tokens.lower.push_back(Text::lowercased(piece.text));

    std::optional<Candidate> found;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto c = candidate(tokens, i);
        if (!c) continue;
        if (found) return std::nullopt; // two addresses, or one read two ways
        found = std::move(c);
    }
    if (!found) return std::nullopt;
    const auto& c = *found;
    if (!c.fusedToLocal && !qualifiesWithoutFusion(c, tokens) && !recipientSlotIntroduces(tokens, c.localStart) &&
        c.localStart != 0)
        return std::nullopt;
    if (bridgesClause(tokens, c.localStart, c.last)) return std::nullopt;
    if (c.last - c.localStart + 1 > maxSpanTokens) return std::nullopt;
    if (speechActRefuses(tokens, c.localStart)) return std::nullopt;
    const auto begin = tokens.pieces[c.localStart].begin;
    const auto end = tokens.pieces[c.last].begin + tokens.pieces[c.last].text.size();
    auto text = trimEdges(raw.substr(begin, end - begin));
    if (text.empty()) return std::nullopt;
    return Span{std::move(text), c.skeleton, c.components, c.labels};
}

std::int64_t addressAuthorityEvents(const DictionaryEntry& entry) {
    if (!entry.authorityEvents) return 0;
    return std::ranges::count_if(*entry.authorityEvents,
                                 [](const std::string& event) { return Text::startsWith(event, "addr:"); });
}

bool hasAddressAuthority(const DictionaryEntry& entry) {
    // A negative revert count (a damaged entry) counts as none.
    const auto credit = addressAuthorityEvents(entry) - std::clamp<std::int64_t>(entry.reverts, 0, maxRevertDebt);
    return (entry.provenance == EntryProvenance::manual || entry.pinnedReplacement || credit > 0) &&
           !entry.isRiskyVersionedAutomaticEntry();
}

std::vector<EnrolledAddress> enrolledAddresses(const std::vector<DictionaryEntry>& entries) {
    std::vector<EnrolledAddress> enrolled;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        const auto& entry = entries[p];
        if (entry.canonical.find('@') == std::string::npos || !hasAddressAuthority(entry)) continue;
        const auto address = AddressLearning::parseBareAddress(entry.canonical);
        if (!address) continue;
        const auto parsed = AddressCarrier::parseEnrolledEmail(entry.canonical);
        enrolled.push_back({p,
                            {{parsed ? parsed->localComponents : std::vector{address->localSkeleton}},
                             {address->domainLabels}}});
    }
    return enrolled;
}

std::vector<Scored> scoreAll(const Span& span, const std::vector<DictionaryEntry>& entries,
                             const std::vector<EnrolledAddress>& enrolled) {
    std::vector<Scored> scored;
    scored.reserve(enrolled.size());
    const AddressMatch::Address address{{span.localComponents}, {span.domainLabels}};
    const AddressMatch::SpokenAddress spoken(address);
    for (const auto& e : enrolled)
        scored.push_back({entries[e.entry].canonical, AddressMatch::score(spoken, e.address).total});
    std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score > b.score : a.canonical < b.canonical;
    });
    return scored;
}

std::vector<Scored> scoreAll(const Span& span, const std::vector<DictionaryEntry>& entries) {
    return scoreAll(span, entries, enrolledAddresses(entries));
}

std::optional<DictionaryEntry> uniqueMatch(const Span& span, const std::vector<DictionaryEntry>& entries,
                                           const std::vector<EnrolledAddress>& enrolled) {
    const auto scored = scoreAll(span, entries, enrolled);
    if (scored.empty() || scored[0].score < acceptThreshold) return std::nullopt;
    if (scored.size() > 1 && scored[0].score - scored[1].score < selectionMargin) return std::nullopt;
    const auto it = std::ranges::find_if(
        entries, [&](const DictionaryEntry& e) { return DictionaryText::equal(e.canonical, scored[0].canonical); });
    if (it == entries.end()) return std::nullopt;
    return *it;
}

std::optional<DictionaryEntry> uniqueMatch(const Span& span, const std::vector<DictionaryEntry>& entries) {
    return uniqueMatch(span, entries, enrolledAddresses(entries));
}

std::vector<CleanupHint> promote(std::vector<CleanupHint> hints, std::string_view raw,
                                 const std::vector<DictionaryEntry>& entries, int cap) {
    std::optional<std::vector<EnrolledAddress>> made;
    return promote(std::move(hints), raw, entries, cap, [&]() -> const std::vector<EnrolledAddress>& {
        return made ? *made : made.emplace(enrolledAddresses(entries));
    });
}

std::vector<CleanupHint> promote(std::vector<CleanupHint> hints, std::string_view raw,
                                 const std::vector<DictionaryEntry>& entries, int cap,
                                 const std::function<const std::vector<EnrolledAddress>&()>& enrolled) {
    if (cap <= 0) return hints;
    const auto budget = static_cast<std::size_t>(std::min(cap, maxCleanupHints));
    const auto span = scanSpan(raw);
    if (!span) return hints;
    const auto entry = uniqueMatch(*span, entries, enrolled());
    if (!entry || entry->isEdgeTruncationQuarantinedEntry()) return hints;
    if (DictionaryText::equalIgnoringCase(span->text, entry->canonical)) return hints; // already spelled out

    const auto existing = std::ranges::find_if(
        hints, [&](const CleanupHint& hint) { return DictionaryText::equalIgnoringCase(hint.canonical, entry->canonical); });
    if (existing != hints.end()) {
        if (existing->alternates) return hints;
        existing->heardNear = span->text;
        existing->trust = HintTrust::high;
        existing->nearExact.reset();
        return hints;
    }
    auto hint = promotedHint(*entry, *span);
    if (hints.size() < budget) {
        hints.push_back(std::move(hint));
        return hints;
    }
    const auto plain = std::ranges::find_if(hints.rbegin(), hints.rend(), [](const CleanupHint& h) {
        return !h.heardNear && !h.alternates && !h.nearExact;
    });
    if (plain != hints.rend()) *plain = std::move(hint);
    return hints;
}

// --- Fuzzy local match ---------------------------------------------------------------------------

bool allowsFuzzyLocal(const DictionaryEntry& entry) {
    return entry.provenance == EntryProvenance::manual || entry.pinnedReplacement;
}

bool localMatches(std::string_view spoken, std::string_view enrolled, bool fuzzyAllowed) {
    if (spoken.empty() || enrolled.empty()) return false;
    if (spoken == enrolled) return true;
    return fuzzyAllowed && fuzzyMetricAdmits(spoken, enrolled);
}

bool fuzzyMetricAdmits(std::string_view spoken, std::string_view enrolled) {
    if (spoken.empty() || enrolled.empty() || spoken == enrolled) return false;
    const auto longer = std::max(Text::graphemeCount(spoken), Text::graphemeCount(enrolled));
    if (longer < minFuzzyLocalLength) return false;
    const auto code = Phonetics::doubleMetaphone(spoken).primary;
    if (code.empty() || code != Phonetics::doubleMetaphone(enrolled).primary || code.size() >= metaphoneKeyCap)
        return false;
    const int edits = Phonetics::levenshtein(spoken, enrolled);
    if (edits > maxLocalEdits) return false;
    return static_cast<double>(edits) / static_cast<double>(longer) <= maxLocalSurfaceDistance;
}

} // namespace scrivet::AddressEvidence
