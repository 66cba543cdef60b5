// The backfill planner: which terms a contextual second pass sends and by what evidence, on the
// dictionary path and the address path, the cap, and its helpers.

#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillPlanner.hpp"

#include "ScrivetCore/Biasing/TermBiasFixtures.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Class = SonioxBackfillEvidenceClass;
using Planner = SonioxBackfillPlanner;

// Leaves the three optional address fields empty, as dictionary and speculative anchors have them;
// the address test spells out its anchor in full.
SonioxBackfillAnchor anchor(std::string canonical, Class evidenceClass, std::vector<std::string> surfaces) {
    return {std::move(canonical), evidenceClass, std::move(surfaces), std::nullopt, std::nullopt, std::nullopt};
}

// Homer is heard as "home" often enough to be evidence; Kubernetes and Grafana only sound alike.
UserDictionary homerAndTools() {
    return dictionaryOf({withConfusions(manual("Homer"), {{"home", 2}}), manual("Kubernetes"), manual("Grafana")});
}

// The dictionary has usable terms, so the empty plan comes from the blank reference alone.
TEST(SonioxBackfillPlannerTest, ABlankReferenceGivesTheEmptyPlan) {
    const Planner planner(applier(), 6);
    EXPECT_EQ(planner.plan(" \n\t \r\n", homerAndTools(), now), SonioxBackfillPlan::empty());
    EXPECT_EQ(planner.plan("", homerAndTools(), now), SonioxBackfillPlan::empty());
}

TEST(SonioxBackfillPlannerTest, AbsentTermsTakeOnlyTheBestSpeculativeTerm) {
    const Planner planner(applier(), 6);
    // Homer is absent from the reference but evidenced by "home", so it goes first. Kubernetes and
    // Grafana both match by sound alone, and only Kubernetes is added after it. The blanks around
    // the reference make no difference.
    const auto plan = planner.plan("  we went home early to deploy cubernetes with graphana\n", homerAndTools(), now);
    EXPECT_EQ(plan.terms, (std::vector<std::string>{"Homer", "Kubernetes"}));
    EXPECT_EQ(plan.anchors, (std::vector<SonioxBackfillAnchor>{anchor("Homer", Class::dictionaryConfusion, {"home"}),
                                                                anchor("Kubernetes", Class::speculative, {"cubernetes"})}));
    // This reports the limit the planner worked with, 6, and not the number of terms it chose, 2.
    EXPECT_EQ(plan.capUsed, 6);

    // Without an absent term every speculative term is taken.
    const auto speculativeOnly = planner.plan("we deploy cubernetes with graphana", homerAndTools(), now);
    EXPECT_EQ(speculativeOnly.terms, (std::vector<std::string>{"Kubernetes", "Grafana"}));
    EXPECT_EQ(speculativeOnly.anchors,
              (std::vector<SonioxBackfillAnchor>{anchor("Kubernetes", Class::speculative, {"cubernetes"}),
                                                 anchor("Grafana", Class::speculative, {"graphana"})}));
}

// Terms are dropped from the front, so the speculative term at the end outlives the evidenced one
// when room is short.
TEST(SonioxBackfillPlannerTest, TheCapKeepsTheLastTermsAndOnlyTheirAnchors) {
    const std::string reference = "we went home early to deploy cubernetes with graphana";
    struct Case {
        std::int64_t cap;
        std::vector<std::string> terms;
        std::vector<SonioxBackfillAnchor> anchors;
        std::int64_t capUsed;
    };
    // Uncapped, the plan is Homer, Kubernetes. A cap of 1 drops Homer together with its anchor,
    // and 0 and -5 are raised to 1, so a planner always has room for one term.
    const Case cases[] = {
        {2, {"Homer", "Kubernetes"},
         {anchor("Homer", Class::dictionaryConfusion, {"home"}), anchor("Kubernetes", Class::speculative, {"cubernetes"})}, 2},
        {1, {"Kubernetes"}, {anchor("Kubernetes", Class::speculative, {"cubernetes"})}, 1},
        {0, {"Kubernetes"}, {anchor("Kubernetes", Class::speculative, {"cubernetes"})}, 1},
        {-5, {"Kubernetes"}, {anchor("Kubernetes", Class::speculative, {"cubernetes"})}, 1},
    };
    for (const auto& c : cases) {
        const Planner planner(applier(), c.cap);
        // The raised value can already be read from the planner before any plan is made.
        EXPECT_EQ(planner.cap, c.capUsed);
        const auto plan = planner.plan(reference, homerAndTools(), now);
        EXPECT_EQ(plan.terms, c.terms) << c.cap;
        EXPECT_EQ(plan.anchors, c.anchors) << c.cap;
        EXPECT_EQ(plan.capUsed, c.capUsed) << c.cap;
    }
}

TEST(SonioxBackfillPlannerTest, ATermTheReferenceHoldsIsNeitherSentNorAnchored) {
    const Planner planner(applier(), 6);
    // New York is shown (with other spacing and case): a bias term, but not an absent one.
    const auto dict = dictionaryOf({manual("New York"), withConfusions(manual("Homer"), {{"home", 2}})});
    // Homer stays out too, since nothing in this sentence was ever heard for it.
    EXPECT_EQ(planner.plan("we flew to new   YORK", dict, now), SonioxBackfillPlan::empty());
    const auto plan = planner.plan("we flew to NEW york and went home", dict, now);
    EXPECT_EQ(plan.terms, (std::vector<std::string>{"Homer"}));
    EXPECT_EQ(plan.anchors, (std::vector<SonioxBackfillAnchor>{anchor("Homer", Class::dictionaryConfusion, {"home"})}));
}

TEST(SonioxBackfillPlannerTest, ATermWithoutEvidencedSurfacesTravelsOnlyBesideAnAnchor) {
    const Planner planner(applier(), 6);
    // "post it" shows Post-It's surface over two words, but the term is one word: absent, and
    // nothing in the reference stands in for it.
    const auto dict = dictionaryOf({manual("Post-It"), manual("Kubernetes")});
    // With no anchor at all the plan is empty, even though Post-It counts as an absent term.
    EXPECT_EQ(planner.plan("stick a post it note", dict, now), SonioxBackfillPlan::empty());
    // Now "cubernetes" supplies an anchor and Post-It goes along without one. Terms and anchors
    // can therefore differ in length and must not be paired by position.
    const auto plan = planner.plan("stick a post it note on cubernetes", dict, now);
    EXPECT_EQ(plan.terms, (std::vector<std::string>{"Post-It", "Kubernetes"}));
    EXPECT_EQ(plan.anchors,
              (std::vector<SonioxBackfillAnchor>{anchor("Kubernetes", Class::speculative, {"cubernetes"})}));
}

DictionaryEntry addressEntry(std::string canonical, EntryProvenance provenance, double score) {
    return DictionaryEntry({.canonical = std::move(canonical), .provenance = provenance, .score = score});
}

// The cap of 1 is chosen so that the two paths differ visibly: the address path sends two terms in
// spite of it, the dictionary path only one.
TEST(SonioxBackfillPlannerTest, ASpokenEnrolledAddressTakesTheAddressPath) {
    const Planner planner(applier(), 1);
    const auto dict = dictionaryOf({addressEntry("jane.doe@example.com", EntryProvenance::manual, 1.0),
                                    withConfusions(manual("Homer"), {{"home", 2}}), manual("Kubernetes")});
    // Spoken, and misheard: the reference does not hold the address.
    const auto plan = planner.plan("from home write to jane dot dough at example dot com about cubernetes", dict, now);
    // The carrier's terms, uncapped; no speculative term.
    EXPECT_EQ(plan.terms, AddressCarrier::composeCarrier({"Homer"}, "jane.doe@example.com", {}));
    // The address leads the terms, while its anchor comes last in the list below; the two orders
    // are independent.
    EXPECT_EQ(plan.terms, (std::vector<std::string>{"jane.doe@example.com", "Homer"}));
    ASSERT_EQ(plan.anchors.size(), 2u);
    EXPECT_EQ(plan.anchors[0], anchor("Homer", Class::dictionaryConfusion, {"home"}));
    // An address anchor has no surfaces. Its last three fields hold the full address, the part
    // before the at sign with its dot removed, and the domain with its dot kept.
    EXPECT_EQ(plan.anchors[1], (SonioxBackfillAnchor{"jane.doe@example.com", Class::address, {}, "jane.doe@example.com",
                                                    "janedoe", "example.com"}));
    // The limit is still reported as 1, although the plan holds two terms.
    EXPECT_EQ(plan.capUsed, 1);

    // Held exactly once already, written or spoken: the dictionary path, as if there were no address.
    for (const char* held : {"from home write to jane.doe@example.com about cubernetes",
                             "from home write to jane dot doe at example dot com about cubernetes"}) {
        // On the dictionary path "home" brings in Homer and "cubernetes" brings in Kubernetes, and
        // the cap of 1 then keeps only the last, Kubernetes.
        const auto plan2 = planner.plan(held, dict, now);
        EXPECT_EQ(plan2.terms, (std::vector<std::string>{"Kubernetes"})) << held;
        EXPECT_EQ(plan2.anchors,
                  (std::vector<SonioxBackfillAnchor>{anchor("Kubernetes", Class::speculative, {"cubernetes"})}))
            << held;
    }
}

// Every case but the last uses the same address, so only provenance, score and learning history
// decide whether it is enrolled.
TEST(SonioxBackfillPlannerTest, OnlyTrustedEntriesEnrolAnAddress) {
    const std::string text = "mail jane dot doe at example dot com";
    const auto pinned = [] {
        auto e = addressEntry("jane.doe@example.com", EntryProvenance::imported, 0.1);
        e.pinnedReplacement = true;
        return e;
    };
    // Builds a learned entry with the given heard forms, revert count and number of authority
    // events. With zero events the authority field stays as the fixture made it.
    const auto learnedWith = [](std::vector<Heard> heard, std::int64_t events, std::int64_t reverts) {
        auto e = learned("jane.doe@example.com", 0.7, std::move(heard));
        e.reverts = reverts;
        if (events > 0) {
            std::vector<std::string> ids;
            // The ids are numbered so that no two events share one.
            for (std::int64_t i = 0; i < events; ++i) ids.push_back("event-" + std::to_string(i));
            e.authorityEvents = ids;
        }
        return e;
    };
    struct Case {
        const char* name;
        DictionaryEntry entry;
        bool enrolled;
    };
    // Manual and pinned entries pass at a score of 0.1, while imported ones need at least 0.6. A
    // learned entry fails when the form heard is the address with more text around it, unless its
    // authority is enough. The figures fit events less reverts, with reverts capped at six,
    // reaching two: 2 - 0 and 8 - 6 pass, 3 - 2 does not.
    const Case cases[] = {
        {"manual with a low score", addressEntry("jane.doe@example.com", EntryProvenance::manual, 0.1), true},
        {"pinned with a low score", pinned(), true},
        {"imported below 0.6", addressEntry("jane.doe@example.com", EntryProvenance::imported, 0.59), false},
        {"imported at 0.6", addressEntry("jane.doe@example.com", EntryProvenance::imported, 0.6), true},
        {"learned, an untruncated confusion", learnedWith({{"jane doe"}}, 0, 0), true},
        {"learned, the canonical with more after it", learnedWith({{"jane.doe@example.com.au"}}, 0, 0), false},
        {"learned, the canonical with more before it", learnedWith({{"xjane.doe@example.com"}}, 0, 0), false},
        {"learned with authority", learnedWith({{"jane.doe@example.com.au"}}, 2, 0), true},
        {"learned, authority outweighed by reverts", learnedWith({{"jane.doe@example.com.au"}}, 3, 2), false},
        {"learned, reverts counted up to six", learnedWith({{"jane.doe@example.com.au"}}, 8, 20), true},
        {"not an address", addressEntry("jane doe", EntryProvenance::manual, 1.0), false},
    };
    for (const auto& c : cases) {
        // The entry is alone in its dictionary, so no other entry can be picked in its place.
        const auto selection = Planner::addressCandidate(text, dictionaryOf({c.entry}));
        EXPECT_EQ(selection.has_value(), c.enrolled) << c.name;
        if (selection) {
            EXPECT_EQ(selection->canonical, "jane.doe@example.com") << c.name;
        }
    }
    // The first case's entry was enrolled above, but its name alone in the text is not a spoken
    // address, so nothing is selected.
    EXPECT_FALSE(Planner::addressCandidate("mail jane about it", dictionaryOf({cases[0].entry})));
}

// Duplicates go before the cap is applied, so a repeated term never uses up a place.
TEST(SonioxBackfillPlannerTest, DedupeCapDropsEmptyAndRepeatedSurfacesThenKeepsTheLast) {
    struct Case {
        std::vector<std::string> terms;
        std::int64_t cap;
        std::vector<std::string> kept;
    };
    // Case, hyphens and punctuation are ignored in comparing, and the first spelling stays: "kube
    // proxy" repeats "Kube-Proxy", and "!!" has nothing left to compare. A cap of 0 gives an empty
    // list here, unlike the planner's own cap, which is raised to 1. In the last case an e with a
    // combining mark equals the single letter ë.
    const Case cases[] = {
        {{"Kube-Proxy", "kube proxy", "!!", "", "Grafana", "GRAFANA"}, 6, {"Kube-Proxy", "Grafana"}},
        {{"a", "b", "c", "d"}, 2, {"c", "d"}},
        {{"a", "b", "c"}, 3, {"a", "b", "c"}},
        {{"a", "b", "c"}, 0, {}},
        {{}, 4, {}},
        {{"Zoë", "Zoe\xcc\x88", "zoë"}, 4, {"Zoë"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Planner::dedupeCap(c.terms, c.cap), c.kept) << c.cap;
}

TEST(SonioxBackfillPlannerTest, NearExactSpansTryTwoToThreeWordRunsInReferenceOrder) {
    const auto words = [](const char* text) { return Tokenizer::words(text); };
    // A one-word term has no spans, even when the word is there.
    EXPECT_THAT(Planner::nearExactSpans("Grafana", words("grafana grafana")), IsEmpty());
    // Five words are too many as well: the equal run is not found, and no shorter run is offered.
    EXPECT_THAT(Planner::nearExactSpans("A B C D E", words("a b c d e")), IsEmpty());
    EXPECT_THAT(Planner::nearExactSpans("New York", {}), IsEmpty());
    // Start by start, shorter runs first; repeats are kept.
    EXPECT_THAT(Planner::nearExactSpans("New York", words("new york NEW YORK")), ElementsAre("new york", "NEW YORK"));
    // One extra letter in "harbour" is near enough, whereas "blue harbour" without the last word
    // is not.
    EXPECT_THAT(Planner::nearExactSpans("Blue Harbor Inn", words("at the blue harbour inn")),
                ElementsAre("blue harbour inn"));
    // Four words: runs of three only.
    EXPECT_THAT(Planner::nearExactSpans("New York City Hall", words("in york city hall")), ElementsAre("york city hall"));
    // The four-word run itself is never tried, though it is equal.
    EXPECT_THAT(Planner::nearExactSpans("New York City Hall", words("new york city hall")),
                ElementsAre("york city hall"));
    // Two words against "la la la": runs 1–2 and 2–3 are equal, run 1–3 is too far.
    EXPECT_THAT(Planner::nearExactSpans("La La", words("la la la")), ElementsAre("la la", "la la"));
}

// Sources are read in a fixed order: the entry's variants, its confusions, then near spans from
// the reference. That order decides which spelling of a repeated surface is kept.
TEST(SonioxBackfillPlannerTest, EvidencedSurfacesComeFromVariantsConfusionsAndNearSpans) {
    auto entry = manual("Cooper Nettie", {"Cooper-Netty", "cooper netty", "Copper Kettle"});
    // The single "coupon" does not block the later "Coupon!", so a form rejected for too few
    // sightings must not be remembered as already seen.
    entry.confusions = std::vector<DictionaryEntry::Confusion>{
        {"coupon", 1, now}, {"home", 1, now}, {"Coupon!", 3, now}, {"the home", 2, now}};
    const auto words = Tokenizer::words("the home coupon of cooper nettie and cooper netty");
    // The windows are made from the same words that are passed beside them, so both describe one
    // reference.
    const auto windows = DictionaryApplier::biasEvidenceWindows(words);
    // Common words need two sightings ("home" and "coupon" once are not enough; "Coupon!" three
    // times and "the home" twice are); a form repeating an earlier surface is dropped ("cooper
    // netty" after "Cooper-Netty"); "Copper Kettle" is not in the reference.
    EXPECT_EQ(Planner::evidencedSurfaces("Cooper Nettie", &entry, words, windows),
              (std::vector<std::string>{"Cooper-Netty", "Coupon!", "the home", "cooper nettie"}));
    // Without an entry only the near spans count.
    EXPECT_EQ(Planner::evidencedSurfaces("Cooper Nettie", nullptr, words, windows),
              (std::vector<std::string>{"cooper nettie", "cooper netty"}));
}

} // namespace
} // namespace scrivet
