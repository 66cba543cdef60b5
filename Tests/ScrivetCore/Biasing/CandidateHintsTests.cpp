/*
 * Checks how clean-up hints for a transcribed draft are classed, merged and cut to a budget. The
 * first tests call the CandidateHints steps directly on hand-built hints: delivery class,
 * homophone collapse, observed mishearings, then the merge of observed with ranked hints. Later
 * tests go through DictionaryApplier::candidateHints, which chains those steps, promotes spoken
 * addresses and tops up a short list. Two plain reference functions rebuild the same results from
 * the rules, and random dictionaries and drafts must give equal output on both sides. The last
 * test covers state that an applier shares with its copies, which must not leak between
 * dictionaries or ceilings.
 */
#include "Support/EntryFixtures.hpp"
#include "PlainRanking.hpp"

#include "ScrivetCore/Biasing/CandidateHints.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include "ScrivetCore/Addresses/AddressEvidence.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_set>

namespace scrivet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::confusion;
using testing::t0;

DictionaryEntry manual(std::string canonical, std::vector<std::string> variants = {}) {
    // Built in its own statement because the next one moves `canonical` away.
    auto id = EntryID("manual:" + canonical); // entries differing only in case keep their own ids
    return DictionaryEntry({.id = std::move(id), .canonical = std::move(canonical),
                            .variants = std::move(variants), .provenance = EntryProvenance::manual});
}

// The score decides whether the entry is enforced: the tests here use 0.4 and 0.5 for entries
// below that bar, whose observed hints come out provisional or not at all.
DictionaryEntry learned(std::string canonical, double score) {
    return DictionaryEntry({.canonical = std::move(canonical), .provenance = EntryProvenance::learned, .score = score});
}

// Works on its own copy and replaces the whole confusion list, so the entry ends with exactly one
// recorded mishearing.
DictionaryEntry withConfusion(DictionaryEntry entry, std::string heard, std::int64_t count) {
    entry.confusions = std::vector{confusion(std::move(heard), count, t0)};
    return entry;
}

// The sound-alike and confusion lists are filled with fixed words so that an equality check
// notices when a step drops or rewrites them: collapsing homophones, for one, must empty
// `knownConfusions` and leave `soundsLike` alone.
CleanupHint hint(std::string canonical, HintTrust trust = HintTrust::high) {
    CleanupHint h;
    h.canonical = std::move(canonical);
    h.trust = trust;
    h.soundsLike = {"like"};
    h.knownConfusions = {"heard"};
    return h;
}

std::vector<std::string> canonicals(const std::vector<CleanupHint>& hints) {
    std::vector<std::string> names;
    for (const auto& h : hints) names.push_back(h.canonical);
    return names;
}

// The second argument is the budget of candidateHints; the fifth caps the orthographic hints,
// which the tests in this file do not ask for.
DictionaryApplier applier(int maxCleanupHints = 12) {
    return DictionaryApplier(12, maxCleanupHints, 0.55, true, 12, AliasPrefilter::buckets);
}

// --- Delivery class --------------------------------------------------------------------------------

TEST(CandidateHintsTest, DeliveryClass) {
    // Lower classes are delivered first. Class 1 needs a non-empty list of alternates, or a
    // high-trust hint heard as something other than its own name; "grafana" for "Grafana" differs
    // only in case and does not count. Otherwise whole matches are class 2, whole matches with a
    // near-exact spelling class 3, and matches on a part of the term class 4.
    auto plain = hint("Grafana");
    auto withAlternates = plain;
    withAlternates.alternates = std::vector<std::string>{"Grafina"};
    auto emptyAlternates = plain;
    emptyAlternates.alternates = std::vector<std::string>{};
    auto heardElsewhere = plain;
    heardElsewhere.heardNear = "graph ana";
    auto heardAsItself = plain;
    heardAsItself.heardNear = "grafana";
    auto provisionalHeard = heardElsewhere;
    provisionalHeard.trust = HintTrust::provisional;
    auto nearExact = plain;
    nearExact.nearExact = "grafanna";

    // Holds references to the hints above, so those locals must stay unchanged until the loop has
    // read the table. The near-exact hint appears twice to show that a component match outweighs
    // the near-exact spelling: 4, not 3.
    const struct {
        const CleanupHint& hint;
        HintProvenance provenance;
        int expected;
    } cases[] = {
        {withAlternates, HintProvenance::constituent, 1},
        {heardElsewhere, HintProvenance::camelComponent, 1},
        {emptyAlternates, HintProvenance::whole, 2},
        {heardAsItself, HintProvenance::whole, 2},
        {provisionalHeard, HintProvenance::joinedWhole, 2},
        {plain, HintProvenance::constituent, 4},
        {nearExact, HintProvenance::camelComponent, 4},
        {nearExact, HintProvenance::whole, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CandidateHints::deliveryClass(c.hint, c.provenance), c.expected)
            << c.hint.canonical << " " << toRaw(c.provenance);
}

// --- Homophone conflicts ---------------------------------------------------------------------------

TEST(CandidateHintsTest, ASpanNamedByOneTermAndSoundingLikeAnotherBecomesOneHint) {
    // The spans "clair", "Clair" and "clair," count as one span once normalised. Clair names it,
    // so Claire is folded into Clair's alternates, while Other, with a span of its own, passes
    // through and keeps its place between them.
    const std::vector<DictionaryEntry> entries{manual("Clair"), manual("Claire"), manual("Zebra"), manual("Other")};
    auto zebra = hint("Zebra");
    zebra.nearExact = "clair";
    zebra.learningPolicy = "policy";
    const std::vector<CandidateHints::RankedPair> pairs{
        {hint("Clair"), "clair"}, {hint("Other"), "other"}, {hint("Claire"), "Clair"}, {zebra, "clair,"}};

    // The merged hint stands where the naming term stood. It records the span in `heardNear`,
    // loses its known confusions and keeps its sound-alikes.
    auto merged = hint("Clair");
    merged.heardNear = "clair";
    merged.knownConfusions = {};
    merged.alternates = std::vector<std::string>{"Claire"};
    // Zebra shares the contested span without becoming an alternate. It keeps its own hint but
    // loses the near-exact spelling and the learning policy.
    auto cleared = zebra;
    cleared.nearExact.reset();
    cleared.learningPolicy.reset();
    EXPECT_THAT(CandidateHints::collapseHomophoneConflicts(pairs, entries), ElementsAre(merged, hint("Other"), cleared));

    // Two terms both naming the span, and no sound-alike: nothing collapses.
    const std::vector<DictionaryEntry> twins{manual("Clair"), manual("CLAIR")};
    const std::vector<CandidateHints::RankedPair> named{{hint("Clair"), "clair"}, {hint("CLAIR"), "clair"}};
    EXPECT_THAT(CandidateHints::collapseHomophoneConflicts(named, twins), ElementsAre(hint("Clair"), hint("CLAIR")));
    // A provisional sound-alike takes no part.
    const std::vector<CandidateHints::RankedPair> weak{{hint("Clair"), "clair"},
                                                       {hint("Claire", HintTrust::provisional), "clair"}};
    EXPECT_THAT(CandidateHints::collapseHomophoneConflicts(weak, entries),
                ElementsAre(hint("Clair"), hint("Claire", HintTrust::provisional)));
}

// --- Observed mishearings --------------------------------------------------------------------------

TEST(CandidateHintsTest, ObservedMishearingsNeedEnoughObservationsAndOneClaimant) {
    const std::string draft = "open the home page of cooper nettys and say hello";
    // Takes the entries by value so that each expectation can write its dictionary inline; the
    // draft stays the same throughout.
    const auto observe = [&](std::vector<DictionaryEntry> entries) {
        return canonicals(CandidateHints::observedMishearingHints(draft, entries));
    };
    // Common words only: a learned entry below enforcement never; a manual one from two observations.
    EXPECT_THAT(observe({withConfusion(learned("Homepage Pro", 0.4), "home page", 5)}), IsEmpty());
    // One observation is too few for "home page", two are enough on the next line. Further down,
    // "cooper nettys" passes with a single one, so the number needed depends on the heard words.
    EXPECT_THAT(observe({withConfusion(manual("Homepage Pro"), "home page", 1)}), IsEmpty());
    EXPECT_THAT(observe({withConfusion(manual("Homepage Pro"), "home page", 2)}), ElementsAre("Homepage Pro"));
    // A heard form made of stopwords never counts.
    EXPECT_THAT(observe({withConfusion(manual("Thee"), "the", 9)}), IsEmpty());
    // A heard form that is another entry's canonical, or claimed by two entries, gives nothing.
    EXPECT_THAT(observe({withConfusion(manual("Kubernetes"), "cooper nettys", 3), manual("Cooper Nettys")}), IsEmpty());
    // Neither claimant wins, even with equal and sufficient counts: the text alone cannot tell
    // which term was meant.
    EXPECT_THAT(observe({withConfusion(manual("Kubernetes"), "cooper nettys", 3),
                         withConfusion(manual("Koopernetes"), "cooper nettys", 3)}),
                IsEmpty());
    // The draft already holds the term; or the term is an address.
    EXPECT_THAT(observe({withConfusion(manual("Hello"), "cooper nettys", 3)}), IsEmpty());
    EXPECT_THAT(observe({withConfusion(manual("k@ube.zz"), "cooper nettys", 3)}), IsEmpty());

    // "nettys" lies inside "cooper nettys", yet both give a hint, because claims are counted for
    // each heard form and not for each place in the draft. Anvil and Glocal tie at 2 and go by
    // name; Kubernetes follows with 1.
    const auto observed = CandidateHints::observedMishearingHints(
        draft, {withConfusion(manual("Kubernetes", {"k8s", "kube", "kubes", "k"}), "cooper nettys", 1),
                withConfusion(learned("Glocal", 0.5), "nettys", 2), withConfusion(manual("Anvil"), "open", 2)});
    // Equal counts by canonical; higher counts first.
    EXPECT_THAT(canonicals(observed), ElementsAre("Anvil", "Glocal", "Kubernetes"));
    // Glocal's score of 0.5 leaves it unenforced, which lowers the trust but does not suppress the
    // hint, since "nettys" is not a common word.
    EXPECT_EQ(observed[1].trust, HintTrust::provisional);
    const auto& kube = observed[2];
    EXPECT_EQ(kube.heardNear, "cooper nettys");
    // The entry has four variants and the hint carries the first three, in their order.
    EXPECT_THAT(kube.soundsLike, ElementsAre("k8s", "kube", "kubes"));
    EXPECT_EQ(kube.trust, HintTrust::high);
    EXPECT_THAT(kube.knownConfusions, ElementsAre("cooper nettys"));
    EXPECT_FALSE(kube.alternates);
    EXPECT_FALSE(kube.nearExact);
}

// --- Merge -----------------------------------------------------------------------------------------

TEST(CandidateHintsTest, ObservedHintsGoInFrontUnlessTheRankedOneIsBetterFoundedOrContested) {
    // Terms are matched without regard to case: observed "RANKED" meets ranked "Ranked". Lumen's
    // entry is unenforced and records "loomin", the same text its ranked hint was heard near.
    const std::vector<DictionaryEntry> entries{withConfusion(learned("Lumen", 0.4), "loomin", 2)};
    auto contested = hint("Ranked");
    contested.alternates = std::vector<std::string>{"Alt"};
    auto founded = hint("Founded");
    founded.heardNear = "found it";
    auto provisionalFounded = hint("Lumen", HintTrust::provisional);
    provisionalFounded.heardNear = "loomin";
    // The order matters: First and the contested hint are expected to keep their order behind the
    // observed block, while the others move into it.
    const std::vector<CleanupHint> ranked{hint("First"), contested, founded, hint("Plain"), provisionalFounded};

    auto observed = [](std::string canonical) {
        auto h = hint(std::move(canonical));
        h.heardNear = "observed";
        return h;
    };
    // "alt" and "RANKED" vanish, since a contested hint already covers both its own name and its
    // alternate. For "founded" and "lumen" the ranked hint takes the observed one's place in
    // front. "plain" replaces its ranked namesake, which had no heard text, and "New" has no
    // ranked counterpart.
    const auto merged = CandidateHints::mergeObservedHints(
        {observed("alt"), observed("RANKED"), observed("founded"), observed("plain"), observed("lumen"), observed("New")},
        ranked, entries);
    EXPECT_THAT(merged, ElementsAre(founded, observed("plain"), provisionalFounded, observed("New"), hint("First"),
                                    contested));
    // With nothing observed, the ranked list comes back in its own order.
    EXPECT_EQ(CandidateHints::mergeObservedHints({}, ranked, entries), ranked);
}

// --- The whole list --------------------------------------------------------------------------------

class CandidateHintsListTest : public ::testing::Test {
protected:
    // Thirteen terms, one more than the head of the list can hold, so the last one, Mike, must
    // wait for the top-up. Declared before `dict`, whose initialiser reads it; members are
    // initialised in declaration order.
    std::vector<std::string> words{"Alpha", "Bravo", "Charlie", "Delta", "Echo",  "Foxtrot", "Golf",
                                   "Hotel", "India", "Juliet",  "Kilo",  "Lima", "Mike"};
    // After the thirteen names come the top-up candidates: "zeta" for two entries that differ in
    // case, an address, "Quenton" for Quentin and "Marlo" for Marlowe.
    std::string draft = "Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliet Kilo Lima Mike zeta "
                        "w14@lake.zz Quenton Marlo";
    // Marlowe's 0.4 keeps it below enforcement, so its hint is provisional.
    UserDictionary dict = [this] {
        std::vector<DictionaryEntry> entries;
        for (const auto& w : words) entries.push_back(manual(w));
        for (const char* extra : {"ZETA", "Zeta", "Quentin", "w14@lake.zz"}) entries.push_back(manual(extra));
        entries.push_back(learned("Marlowe", 0.4));
        return UserDictionary(entries);
    }();
};

// The distances are asserted first because the test depends on them: if Marlowe were the closer
// one, placing it before Quentin would not show that class counts before distance.
TEST_F(CandidateHintsListTest, TheHeadIsCutAtTwelveAndTheTopUpFollowsDeliveryClass) {
    // Quentin is a near-exact spelling (class 3) closer than the provisional Marlowe (class 2).
    ASSERT_LT(DictionaryApplier::normalizedPhoneticDistance("Quenton", "Quentin"),
              DictionaryApplier::normalizedPhoneticDistance("Marlo", "Marlowe"));
    ASSERT_LT(DictionaryApplier::normalizedPhoneticDistance("Marlo", "Marlowe"), 0.2);

    // With a budget of 12 the head fills the list, so Mike is cut although the draft names it
    // exactly.
    const auto twelve = applier(12).candidateHints(draft, dict, t0);
    EXPECT_THAT(canonicals(twelve), ElementsAreArray(std::vector<std::string>(words.begin(), words.begin() + 12)));

    auto expected = std::vector<std::string>(words.begin(), words.begin() + 12);
    // The address is never topped up, nor "Zeta" beside "ZETA".
    for (const char* more : {"Mike", "ZETA", "Marlowe", "Quentin"}) expected.push_back(more);
    // Sixteen hints for a budget of twenty: the budget is a ceiling, and the refused address and
    // second Zeta are not replaced by anything.
    const auto twenty = applier(20).candidateHints(draft, dict, t0);
    EXPECT_THAT(canonicals(twenty), ElementsAreArray(expected));
    // The near-exact hint carries the spelling found in the draft, not the term's own.
    EXPECT_EQ(twenty.back().nearExact, "Quenton");
}

TEST(CandidateHintsListEdgeTest, ATermFoundOnlyThroughOneOfItsWordsTopsUpAShortHead) {
    // "graph on a" ranks Grafana and gates Blue Harbor out of the word-window matches; "harbor"
    // finds it through its alias form. The same applier ranked another draft first.
    const UserDictionary dict({manual("Blue Harbor"), manual("Grafana")});
    // Kept across both calls on purpose: what it worked out for the first draft must not answer
    // for the second.
    const auto a = applier(12);
    ASSERT_THAT(canonicals(a.candidateHints("blue harbor and more", dict, t0)), ElementsAre("Blue Harbor"));
    EXPECT_THAT(canonicals(a.candidateHints("the graph on a harbor", dict, t0)), ElementsAre("Grafana", "Blue Harbor"));
    // With a budget of 1, Grafana alone fills the list, so the alias match for "harbor" has no
    // room.
    EXPECT_THAT(canonicals(applier(1).candidateHints("the graph on a harbor", dict, t0)), ElementsAre("Grafana"));
}

TEST(CandidateHintsListEdgeTest, EmptyInputsGiveNoHints) {
    const UserDictionary dict({manual("Kubernetes")});
    EXPECT_THAT(applier().candidateHints("", dict, t0), IsEmpty());
    // Punctuation alone yields no words, and so behaves like the empty draft above.
    EXPECT_THAT(applier().candidateHints(" ... ", dict, t0), IsEmpty());
    EXPECT_THAT(applier().candidateHints("kubernetes rocks", UserDictionary(), t0), IsEmpty());
}

TEST(CandidateHintsListEdgeTest, ASpokenAddressIsPromotedIntoTheHints) {
    const UserDictionary dict({manual("Blue.Fox@lake.zz"), manual("Grafana")});
    // Addresses are refused by the top-up, so this one enters by promotion. The hint shows the
    // term as the dictionary writes it, with the full spoken run in `heardNear`.
    const auto hints = applier().candidateHints("check grafana then my email is blue dot fox at lake dot zz", dict, t0);
    ASSERT_THAT(canonicals(hints), ElementsAre("Grafana", "Blue.Fox@lake.zz"));
    EXPECT_EQ(hints[1].heardNear, "blue dot fox at lake dot zz");
    EXPECT_EQ(hints[1].trust, HintTrust::high);
}

TEST(CandidateHintsListEdgeTest, TheAddressesOfEachDictionaryAreTheOnesPromoted) {
    // One applier over successive dictionaries: each is read for its own addresses.
    const auto a = applier();
    const std::string draft = "check grafana then my email is blue dot fox at lake dot zz";
    const UserDictionary without({manual("Grafana")});
    const UserDictionary with({manual("Blue.Fox@lake.zz"), manual("Grafana")});
    // The order without, with, with, without covers a dictionary gaining the address, the same one
    // asked twice, and one losing it again, all with an unchanged draft.
    EXPECT_THAT(canonicals(a.candidateHints(draft, without, t0)), ElementsAre("Grafana"));
    EXPECT_THAT(canonicals(a.candidateHints(draft, with, t0)), ElementsAre("Grafana", "Blue.Fox@lake.zz"));
    EXPECT_THAT(canonicals(a.candidateHints(draft, with, t0)), ElementsAre("Grafana", "Blue.Fox@lake.zz"));
    EXPECT_THAT(canonicals(a.candidateHints(draft, without, t0)), ElementsAre("Grafana"));
}

// --- The quick paths give what the rules give ------------------------------------------------------

// Observed mishearing hints written straight from their rules.
using CanonicalSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

std::vector<CleanupHint> plainObservedHints(const std::string& draft, const std::vector<DictionaryEntry>& entries) {
    // Works in two passes: each entry first proposes its best heard form, then forms claimed by
    // more than one term are thrown out.
    const auto words = Tokenizer::words(draft);
    if (words.empty()) return {};
    // Maps a normalised span to the number of observations a confusion needs before the span
    // counts as evidence.
    const auto windows = DictionaryApplier::biasEvidenceWindows(words);
    // Texts compare by canonical equivalence throughout.
    CanonicalMap<std::string> spanText;
    // Collects the runs of one to six words. `try_emplace` keeps the first text seen for a
    // normalised form, so a hint reports the earliest place where it was heard.
    for (std::size_t s = 0; s < words.size(); ++s)
        for (std::size_t l = 1; l <= 6 && s + l <= words.size(); ++l) {
            std::string text;
            for (std::size_t i = s; i < s + l; ++i) text += (i > s ? " " : "") + words[i];
            const auto key = DictionaryApplier::normalizedSurface(text);
            if (!key.empty()) spanText.try_emplace(key, text);
        }
    // Filled from the full dictionary before the main loop, so a heard form is refused even when
    // the entry whose name it is comes later.
    CanonicalSet canonicalSurfaces;
    for (const auto& e : entries) canonicalSurfaces.insert(DictionaryApplier::normalizedSurface(e.canonical));
    // For each heard form found in the draft, the lower-cased terms that claim it.
    CanonicalMap<CanonicalSet> claims;
    CanonicalSet seen;
    struct Candidate {
        const DictionaryEntry* entry;
        std::string surface;
        std::string span;
        std::int64_t count;
    };
    std::vector<Candidate> candidates;
    for (const auto& e : entries) {
        const auto lower = Text::lowercased(e.canonical);
        // Of entries equal in lower case the first in dictionary order speaks for the term; the
        // confusions of the later ones are not read.
        if (!seen.insert(lower).second) continue;
        if (!e.confusions || e.confusions->empty() || e.isEdgeTruncationQuarantinedEntry() ||
            e.isRiskyVersionedAutomaticEntry() || e.canonical.find('@') != std::string::npos)
            continue;
        const auto cs = DictionaryApplier::normalizedSurface(e.canonical);
        // A draft that already holds the term, within six words, needs no hint for it.
        if (spanText.count(cs)) continue;
        std::optional<Candidate> best;
        for (const auto& c : *e.confusions) {
            const auto hs = DictionaryApplier::normalizedSurface(c.heard);
            // Skips a form that is the term itself, one that names some entry, and one the draft
            // does not contain.
            if (Text::canonicalEquals(hs, cs) || canonicalSurfaces.count(hs) || !spanText.count(hs)) continue;
            // Claimed before the count is tested, so a record too weak for a hint still contests
            // the form. If one term has heard it 3 times and another too few times to qualify, the
            // form has two claimants and the first term loses its hint too.
            claims[hs].insert(lower);
            const auto w = windows.find(hs);
            // No known window, a window that can never be evidence, or fewer observations than it
            // asks for.
            if (w == windows.end() || w->second == DictionaryApplier::evidenceNever || c.count < w->second) continue;
            // For an unenforced entry a span of common words is refused whatever the count, as
            // with "home page" seen 5 times above. The check for an empty list is needed because
            // `all_of` is true of nothing.
            if (!e.isEnforced()) {
                const auto spanWords = Tokenizer::words(spanText[hs]);
                if (!spanWords.empty() && std::all_of(spanWords.begin(), spanWords.end(), [](const auto& x) {
                        return CommonWords::isCommonOrContraction(x);
                    }))
                    continue;
            }
            // The highest count wins; at equal counts the smaller normalised form does, which
            // makes the choice independent of the order of the records.
            if (!best || c.count > best->count || (c.count == best->count && hs < best->surface))
                best = Candidate{&e, hs, spanText[hs], c.count};
        }
        if (best) candidates.push_back(*best);
    }
    // Possible only now that every entry has put in its claims. An entry whose best form is
    // contested gives no hint, even if a lesser form of its own was uncontested: only the best was
    // kept.
    std::erase_if(candidates, [&](const Candidate& c) { return claims[c.surface].size() != 1; });
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.entry->canonical < b.entry->canonical;
    });
    std::vector<CleanupHint> hints;
    for (const auto& c : candidates) {
        CleanupHint h;
        h.canonical = c.entry->canonical;
        // The text as it stands in the draft, not the normalised form it was matched by.
        h.heardNear = c.span;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, c.entry->variants.size()); ++i) h.soundsLike.push_back(c.entry->variants[i]);
        h.trust = c.entry->isEnforced() ? HintTrust::high : HintTrust::provisional;
        h.knownConfusions = c.entry->topConfusions();
        h.learningPolicy = c.entry->learningPolicy;
        hints.push_back(h);
    }
    return hints;
}

// The clean-up hints assembled step by step from the public pieces, as the rules chain them.
std::vector<CleanupHint> stepwiseHints(const DictionaryApplier& a, const std::string& draft, const UserDictionary& dict) {
    const auto entries = dict.all();
    // Relative gating and alias retrieval are passed as the rules for clean-up hints require; the
    // alias matches come back in a list of their own and are used only for the top-up.
    const auto result = a.rankedMatches(draft, dict, DictionaryApplier::RelativeGateMode::bestInexact, true,
                                        a.enableAliasRetrieval, t0);
    std::vector<CandidateHints::RankedPair> pairs;
    for (const auto& m : result.matches) pairs.push_back({m.hint, m.span});
    // Homophones are collapsed first because the merge looks at alternates: a hint that became
    // contested there must be able to hold off an observed one.
    const auto merged = CandidateHints::mergeObservedHints(plainObservedHints(draft, entries),
                                                           CandidateHints::collapseHomophoneConflicts(pairs, entries), entries);
    // The head never exceeds 12 however large the budget: a budget of 20 gives a head of at most
    // 12 and leaves the rest to the top-up. The later `max` turns a negative budget into an empty
    // head.
    const int cap = std::min(a.maxCleanupHints, 12);
    const auto headSize = std::min<std::size_t>(merged.size(), static_cast<std::size_t>(std::max(cap, 0)));
    auto hints = AddressEvidence::promote({merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(headSize)}, draft,
                                          entries, cap);
    const auto budget = static_cast<std::size_t>(std::max(a.maxCleanupHints, 0));
    // Compares with the full budget, not the head's cap. At a budget of 12 or less this is where a
    // full list returns.
    if (hints.size() >= budget) return hints;
    // Lower-cased names already in the list. This is what keeps "Zeta" out once "ZETA" is in.
    std::set<std::string> taken;
    for (const auto& h : hints) taken.insert(Text::lowercased(h.canonical));
    struct Pool {
        CleanupHint hint;
        int cls;
        double npd;
        double coverage;
    };
    std::vector<Pool> pool;
    // The one entrance to the pool: refuses terms already in the list and addresses, then fixes
    // the delivery class.
    const auto offer = [&](const CleanupHint& h, HintProvenance p, double npd, double coverage) {
        if (taken.count(Text::lowercased(h.canonical)) || h.canonical.find('@') != std::string::npos) return;
        pool.push_back({h, CandidateHints::deliveryClass(h, p), npd, coverage});
    };
    // Hints cut from the head compete again, with the provenance, distance and coverage of their
    // ranked match. One that came only from an observed mishearing has no such match and is
    // offered as a whole term at distance 0 and full coverage.
    for (std::size_t i = headSize; i < merged.size(); ++i) {
        const auto it = std::find_if(result.matches.begin(), result.matches.end(), [&](const auto& m) {
            return Text::lowercased(m.hint.canonical) == Text::lowercased(merged[i].canonical);
        });
        if (it != result.matches.end()) offer(merged[i], it->provenance, it->npd, it->coverage);
        else offer(merged[i], HintProvenance::whole, 0, 1);
    }
    // Terms reachable only through an alias form, such as Blue Harbor through "harbor" in the test
    // above.
    for (const auto& m : result.aliasMatches) offer(m.hint, m.provenance, m.npd, m.coverage);
    // Class first, then smaller distance, then larger coverage, then name. Marlowe in class 2 thus
    // precedes Quentin in class 3 although Quentin is closer.
    std::stable_sort(pool.begin(), pool.end(), [](const Pool& x, const Pool& y) {
        if (x.cls != y.cls) return x.cls < y.cls;
        if (x.npd != y.npd) return x.npd < y.npd;
        if (x.coverage != y.coverage) return x.coverage > y.coverage;
        return x.hint.canonical < y.hint.canonical;
    });
    for (const auto& p : pool) {
        if (hints.size() >= budget) break;
        // Checked again on insertion because the pool can hold a term twice, for example from the
        // ranking and from the aliases; the better-placed copy comes first and wins.
        if (taken.insert(Text::lowercased(p.hint.canonical)).second) hints.push_back(p.hint);
    }
    return hints;
}

TEST(CandidateHintsListEdgeTest, QuickPathsGiveWhatTheRulesGive) {
    // Plain English words, then accented names and words of other scripts among them.
    static const std::vector<std::vector<std::string>> pools{
        {"grafana", "loki", "harbor", "blue", "data", "grid", "home", "page", "the", "it", "is", "smith", "cooper",
         "marlo", "zeta", "clair", "clare"},
        {"grafana", "loki", "data", "the", "it", "is", "clair", "cl\u00E9ment", "zo\u00EB", "s\u00F8ren",
         "n\u00FA\u00F1ez", "stra\u00DFe", "strasse", "fran\u00E7ois", "francois", "m\u00FCller", "mueller",
         "\u6771\u4EAC", "\uAE40\uBBFC\uC900", "cafe\u0301", "caf\u00E9"}};
    // More seeds widen the comparison; each seed makes its own dictionary and drafts.
    const int seeds = testing::bias::comparisonSeeds(6);
    for (std::size_t p = 0; p < pools.size(); ++p) {
        const auto& pool = pools[p];
        // Counts reference hints so that the check after the loop can tell a real comparison from
        // one between empty lists.
        std::size_t observedSeen = 0;
        for (int seed = 0; seed < seeds; ++seed) {
            // Derived from pool and seed, so a failing case can be run again; pool 1, seed 2 gives
            // 802.
            std::mt19937 random(static_cast<std::mt19937::result_type>(700 + 100 * p + seed));
            // A letter changed to "e" (ASCII positions only, so the words stay well-formed).
            const auto word = [&] {
                auto w = pool[random() % pool.size()];
                // One word in four is drawn for a change, which turns some exact matches into near
                // ones.
                if (random() % 4 == 0) {
                    const auto at = random() % w.size();
                    if (static_cast<unsigned char>(w[at]) < 0x80) w[at] = 'e';
                }
                return w;
            };
            std::vector<DictionaryEntry> entries;
            // Entries come from a small pool, so names repeat and heard forms collide with names
            // and with each other, which exercises the claim and duplicate rules.
            for (int i = 0; i < 50; ++i) {
                switch (random() % 5) {
                case 0: entries.push_back(manual(word() + " " + word(), {word()})); break;
                // Scores run from 0.3 to 0.8 and counts from 1 to 3, which puts entries on both
                // sides of enforcement and of the observation limits.
                case 1: entries.push_back(withConfusion(learned(word(), 0.3 + 0.1 * static_cast<double>(random() % 6)), word(),
                                                        1 + static_cast<std::int64_t>(random() % 3))); break;
                case 2: entries.push_back(withConfusion(manual(word() + "Grid"), word() + " " + word(), 2)); break;
                case 3: entries.push_back(learned(word(), 0.7)); break;
                default: entries.push_back(manual(word())); break;
                }
            }
            const UserDictionary dict(entries);
            // Both sides read the entries in the dictionary's own order; it matters where the
            // first of two equal names wins.
            const auto sorted = dict.all();
            for (int round = 0; round < 4; ++round) {
                std::string draft;
                for (int i = 0; i < 30; ++i) draft += (draft.empty() ? "" : " ") + word();
                const auto observed = plainObservedHints(draft, sorted);
                observedSeen += observed.size();
                ASSERT_EQ(CandidateHints::observedMishearingHints(draft, sorted), observed) << draft;
                // A budget of 12 ends at the head unless that comes up short; 20 leaves room for
                // the top-up.
                for (const int budget : {12, 20}) {
                    const auto a = applier(budget);
                    ASSERT_EQ(a.candidateHints(draft, dict, t0), stepwiseHints(a, draft, dict)) << draft;
                }
            }
        }
        // Without a single observed hint the equalities above would hold trivially.
        EXPECT_GT(observedSeen, 0u) << "the drafts show recorded mishearings, pool " << p;
    }
}

// An applier and its copies keep what they made of the last draft for its other rankings: the
// clean-up hints, bias terms and speculative terms of a draft, asked for in any order, with one
// dictionary after another (each freed once used) and with two clean-up ceilings, are each what a
// new applier gives.
TEST(CandidateHintsListEdgeTest, ARankingKeptForTheLastDraftServesOnlyItsOwnDictionaryAndCeiling) {
    const std::vector<std::string> pool{"grafana", "loki", "harbor", "kubernetes", "tempo", "data", "grid",
                                        "cooper", "the", "it", "is", "smith", "marlo", "clair", "prometheus"};
    std::mt19937 random(31);
    const auto word = [&] {
        auto w = pool[random() % pool.size()];
        if (random() % 3 == 0) w[random() % w.size()] = 'e';
        return w;
    };
    // One draft for the whole test: what an applier kept for it always looks current, so only the
    // dictionary and the ceiling can tell that it is not.
    std::string draft;
    for (int i = 0; i < 40; ++i) draft += (draft.empty() ? "" : " ") + word();

    enum class Step { hints, speculative, biasTerms };
    // Each kind of ranking comes first once, so each gets to fill the kept state that the other
    // two then find.
    const std::vector<std::vector<Step>> orders{{Step::speculative, Step::biasTerms, Step::hints},
                                                {Step::hints, Step::speculative, Step::biasTerms},
                                                {Step::biasTerms, Step::hints, Step::speculative}};
    auto wide = applier();
    auto narrow = wide; // shares what `wide` keeps
    narrow.cleanupCeiling = 0.2;
    // The yardstick is an applier with the same ceiling and no earlier calls.
    const auto asked = [&](const DictionaryApplier& kept, Step step, const UserDictionary& dict) {
        auto fresh = applier();
        fresh.cleanupCeiling = kept.cleanupCeiling;
        switch (step) {
        case Step::hints: EXPECT_EQ(kept.candidateHints(draft, dict, t0), fresh.candidateHints(draft, dict, t0)); break;
        case Step::speculative:
            EXPECT_EQ(kept.speculativeBiasTerms(draft, dict, t0), fresh.speculativeBiasTerms(draft, dict, t0));
            break;
        case Step::biasTerms:
            EXPECT_EQ(kept.asrBiasTermsForDraft(draft, dict, t0), fresh.asrBiasTermsForDraft(draft, dict, t0));
            break;
        }
    };
    std::size_t ceilingsDiffer = 0;
    // Each round's dictionary is destroyed at its end, and the next may occupy the same address,
    // so an address alone cannot identify the dictionary a ranking was kept for.
    for (int round = 0; round < 6; ++round) {
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 30; ++i) {
            if (random() % 2 == 0) entries.push_back(manual(word()));
            else entries.push_back(withConfusion(manual(word() + " " + word()), word(), 2));
        }
        const UserDictionary dict(entries);
        // The two appliers take turns, twice over, so each meets what the other has just stored
        // under a different ceiling.
        for (const auto& order : orders)
            for (const DictionaryApplier* kept : {&narrow, &wide, &narrow, &wide})
                for (const auto step : order) {
                    SCOPED_TRACE(::testing::Message() << "round " << round << ", step " << static_cast<int>(step));
                    asked(*kept, step, dict);
                }
        // Compares the two ceilings on new appliers. If they agreed in every round, serving one's
        // ranking to the other would go unnoticed.
        auto freshNarrow = applier();
        freshNarrow.cleanupCeiling = narrow.cleanupCeiling;
        if (applier().candidateHints(draft, dict, t0) != freshNarrow.candidateHints(draft, dict, t0)) ++ceilingsDiffer;
    }
    EXPECT_GT(ceilingsDiffer, 0u) << "the two ceilings give different hints for some dictionary";
}

} // namespace
} // namespace scrivet
