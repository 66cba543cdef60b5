// The backfill reconciler: only spans an anchor vouches for, and only unambiguous ones, pass from the
// contextual text into the reference; dictionary, address and speculative adoptions in that order.

#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillReconciler.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gtest/gtest.h>

#include <set>

namespace scrivet {
namespace {

using namespace SonioxBackfillReconciler;
using Class = SonioxBackfillEvidenceClass;

// Stands in for a word list with an exact, case-sensitive lookup: "home" is known, while "HOME",
// "Homer" and "cubernetes" are not. The set is static, so it is built on the first call and shared
// by the later ones.
const RealWordTest isRealWord = [](const std::string& word) {
    static const std::set<std::string> known{"we", "went", "home", "early", "deploy", "to", "today", "and", "write",
                                            "the", "on", "is", "where", "pay", "now", "use", "fast", "homes", "at"};
    return known.contains(word);
};

// The surfaces are the heard forms this anchor may replace. The three trailing optionals stay
// empty here because they carry address data, which addressAnchor fills in.
SonioxBackfillAnchor dictionaryAnchor(std::string canonical, std::vector<std::string> surfaces) {
    return {std::move(canonical), Class::dictionaryConfusion, std::move(surfaces), std::nullopt, std::nullopt,
            std::nullopt};
}
// The single heard span goes into the same list that holds a dictionary anchor's surfaces, so the
// evidence class is what tells the two kinds apart.
SonioxBackfillAnchor speculativeAnchor(std::string canonical, std::string span) {
    return {std::move(canonical), Class::speculative, {std::move(span)}, std::nullopt, std::nullopt, std::nullopt};
}
// The address is stored twice, as the canonical term and as the optional address field; a case
// further down clears the second to show that the first is not enough. "janedoe" stays fixed
// whatever address is passed, so a test that changes the address must not expect this key to
// follow.
SonioxBackfillAnchor addressAnchor(std::string address = "jane.doe@example.com", std::string domain = "example.com") {
    return {address, Class::address, {}, address, "janedoe", std::move(domain)};
}
// Derives the terms from the anchors in the same order, so that the two lists agree. The
// canonicals are copied before the anchors are moved into the plan; moving first would leave
// nothing to copy from.
SonioxBackfillPlan planOf(std::vector<SonioxBackfillAnchor> anchors) {
    std::vector<std::string> terms;
    for (const auto& a : anchors) terms.push_back(a.canonical);
    return {std::move(terms), std::move(anchors), 6};
}

TEST(SonioxBackfillReconcilerTest, WithoutTermsOrReferenceNothingIsAdopted) {
    auto plan = planOf({dictionaryAnchor("Homer", {"home"})});
    // Clears the terms but leaves the anchor in place, which shows that an anchor alone does not
    // allow an adoption.
    auto noTerms = plan;
    noTerms.terms.clear();
    EXPECT_EQ(reconcile("we went home early", "we went Homer early", noTerms, isRealWord),
              (Result{"we went home early", {}}));
    // A reference of nothing but whitespace comes back exactly as it was, not trimmed and not
    // filled from the contextual text.
    EXPECT_EQ(reconcile(" \n ", "we went Homer early", plan, isRealWord), (Result{" \n ", {}}));
    // An anchor-free run is never taken, however different.
    EXPECT_EQ(reconcile("we went home early", "they left the house late", plan, isRealWord).text,
              "we went home early");
}

TEST(SonioxBackfillReconcilerTest, ADictionaryCorrectionNeedsItsAnchorAndOneWholeWordOccurrence) {
    // The expected value is a whole Result, so a refused case also has to report an empty adoption
    // list, not just unchanged text.
    struct Case {
        const char* name;
        std::string reference;
        std::string contextual;
        std::vector<SonioxBackfillAnchor> anchors;
        Result expected;
    };
    const auto homer = dictionaryAnchor("Homer", {"home"});
    // An adopted span lists the reference surface, the words as the contextual text wrote them,
    // the anchor's canonical form and the class. With "HOME," against "homer" the span is HOME,
    // homer, Homer: matching ignores case, the contextual spelling lands rather than the canonical
    // one, and the comma of the reference stays. In the "twice" case the contextual text changes
    // just the second "home", yet the surface occurs two times in the reference, so neither is
    // touched.
    const Case cases[] = {
        {"adopted", "we went home early", "we went Homer early", {homer},
         {"we went Homer early", {{"home", "Homer", "Homer", Class::dictionaryConfusion}}}},
        {"surfaces compared without case or punctuation", "we went HOME, early", "we went homer early",
         {dictionaryAnchor("Homer", {"Home!"})},
         {"we went homer, early", {{"HOME", "homer", "Homer", Class::dictionaryConfusion}}}},
        {"a longer word is no second occurrence", "the home homes", "the Homer homes", {homer},
         {"the Homer homes", {{"home", "Homer", "Homer", Class::dictionaryConfusion}}}},
        {"twice, ignoring case", "Home is where home is", "Home is where Homer is", {homer},
         {"Home is where home is", {}}},
        {"the reference surface is not the anchor's", "we went house early", "we went Homer early", {homer},
         {"we went house early", {}}},
        {"the contextual words are not the term", "we went home early", "we went Homers early", {homer},
         {"we went home early", {}}},
        {"a class other than dictionary", "we went home early", "we went Homer early",
         {speculativeAnchor("Homer", "home")}, {"we went home early", {}}},
        {"the span spread over other spacing", "we went cooper  netty early", "we went Cooper Nettie early",
         {dictionaryAnchor("Cooper Nettie", {"cooper netty"})}, {"we went cooper  netty early", {}}},
        {"a literal pattern", "node and no.de", "node and Node.js", {dictionaryAnchor("Node.js", {"no.de"})},
         {"node and Node.js", {{"no.de", "Node.js", "Node.js", Class::dictionaryConfusion}}}},
        {"a literal replacement", "pay cash now", "pay Ca$0h now", {dictionaryAnchor("Ca$0h", {"cash"})},
         {"pay Ca$0h now", {{"cash", "Ca$0h", "Ca$0h", Class::dictionaryConfusion}}}},
    };
    // Each case gets its own plan, so the terms always match the anchors under test and no case
    // can lean on another's.
    for (const auto& c : cases)
        EXPECT_EQ(reconcile(c.reference, c.contextual, planOf(c.anchors), isRealWord), c.expected) << c.name;
}

TEST(SonioxBackfillReconcilerTest, DictionaryMatchTakesTheFirstAnchorForTheRun) {
    const std::vector<SonioxBackfillAnchor> anchors{dictionaryAnchor("Homer", {"house"}),
                                                    dictionaryAnchor("HOMER", {"hoe", "home"}),
                                                    dictionaryAnchor("Homer", {"home"})};
    // The first anchor fails on its surface "house". The second fits through its second surface,
    // and "HOMER" equals "Homer" when case is ignored, so it wins over the third anchor, which
    // would fit as well.
    EXPECT_EQ(dictionaryMatch({{"home"}, {"Homer"}}, anchors), anchors[1]);
    // The surface must cover the whole reference side of the run. "house" is one of the words in
    // "the house", but the extra "the" rules the anchor out.
    EXPECT_EQ(dictionaryMatch({{"the", "house"}, {"Homer"}}, anchors), std::nullopt);
    // An empty contextual side is a pure deletion, and there is no term in it to adopt.
    EXPECT_EQ(dictionaryMatch({{"home"}, {}}, anchors), std::nullopt);
    // Punctuation alone never counts as a match, even where the anchor lists the very same "--".
    // Without this rule, forms with no letters left would equal each other and vouch for unrelated
    // runs.
    EXPECT_EQ(dictionaryMatch({{"--"}, {"Homer"}}, {dictionaryAnchor("Homer", {"", "--"})}), std::nullopt);
}

TEST(SonioxBackfillReconcilerTest, ASpokenAddressRunMustSayTheWholeAddressAndNothingElse) {
    const auto words = [](const char* text) { return Tokenizer::words(text); };
    // labels is the number of domain parts the real address has: 2 for example.com, 3 for
    // mail.example.com. The spoken run must yield exactly that number.
    struct Case {
        const char* run;
        std::int64_t labels;
        bool exact;
    };
    // The same words can pass or fail on the label count alone: "mail dot example dot com" is
    // exact for 3 and refused for 2. A domain already written as "example.com" passes after a
    // spoken "at", but an address written in full does not, since nothing in it was spoken. Stray
    // words on either side, a doubled "dot" or a trailing "dot" also refuse the run.
    const Case cases[] = {
        {"jane dot doe at example dot com", 2, true},
        {"Jane Dot Doe AT Example Dot Com", 2, true},
        {"jane period doe at example dot com", 2, true},
        // Detection reads a spoken domain only with "dot".
        {"jane dot doe at example period com", 2, false},
        {"jane dot doe at example.com", 2, true},
        {"jane dot doe at mail dot example dot com", 3, true},
        {"jane dot doe at mail dot example dot com", 2, false},
        {"jane dot doe at example dot com", 3, false},
        {"jane dot doe at example dot com", 0, false},
        {"jane dot doe at example dot com dot", 2, false},
        {"jane dot doe at example dot dot com", 2, false},
        {"jane.doe@example.com", 2, false},
        {"mail jane dot doe at example dot com", 2, false},
        {"jane dot doe at example dot com today", 2, false},
        {"jane dot doe", 2, false},
        {"", 2, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isExactSpokenAddressRun(words(c.run), c.labels), c.exact) << c.run;
}

TEST(SonioxBackfillReconcilerTest, AnAddressIsAdoptedOnlyFromAnExactlySpokenRunAndOneLanding) {
    const auto plan = planOf({addressAnchor()});
    struct Case {
        const char* name;
        std::string reference;
        std::string contextual;
        SonioxBackfillPlan plan;
        std::string text;
    };
    // Serves both as the contextual text and as the expected result, so an adopted case has to
    // reproduce it in full, including the words around the address.
    const std::string written = "write to jane.doe@example.com today";
    // The spoken local part is the misheard "dough", so it need not equal the address; the spoken
    // shape and the number of domain labels decide. "example" has one label and "mail dot example
    // dot com" three, while example.com has two, so both are refused. The contextual text must
    // contain the address once, and the phrase "may mention" blocks it in any case. The last two
    // cases spoil the anchor instead: one has no address field, the other holds "jane doe", which
    // is no address.
    const Case cases[] = {
        {"adopted", "write to jane dot dough at example dot com today", written, plan, written},
        {"a local part with period", "write to jane period dough at example dot com today", written, plan, written},
        {"written already", "write to jane.dough@example.com today", written, plan,
         "write to jane.dough@example.com today"},
        {"a domain label short", "write to jane dot dough at example today", written, plan,
         "write to jane dot dough at example today"},
        {"a domain label more", "write to jane dot dough at mail dot example dot com today", written, plan,
         "write to jane dot dough at mail dot example dot com today"},
        {"ends with dot", "write to jane dot dough at example dot com dot today", written, plan,
         "write to jane dot dough at example dot com dot today"},
        {"landed twice", "write to jane dot dough at example dot com today",
         "write to jane.doe@example.com today, jane.doe@example.com", plan,
         "write to jane dot dough at example dot com today"},
        {"may mention", "write to jane dot dough at example dot com today",
         "write to jane.doe@example.com today. The transcript MAY Mention it", plan,
         "write to jane dot dough at example dot com today"},
        {"no address canonical", "write to jane dot dough at example dot com today", written,
         planOf({SonioxBackfillAnchor{"jane.doe@example.com", Class::address, {}, std::nullopt, "janedoe",
                                      "example.com"}}),
         "write to jane dot dough at example dot com today"},
        {"not an address", "write to jane dot dough at example dot com today", written,
         planOf({addressAnchor("jane doe", "example.com")}), "write to jane dot dough at example dot com today"},
    };
    for (const auto& c : cases) {
        const auto result = reconcile(c.reference, c.contextual, c.plan, isRealWord);
        EXPECT_EQ(result.text, c.text) << c.name;
        // The text check above has already decided whether this case should change; the branch
        // just picks the list checks that belong to what came back.
        if (result.text != c.reference) {
            EXPECT_EQ(result.adopted.size(), 1u) << c.name;
            // EXPECT_EQ lets the test run on after a failure, so this guard keeps index 0 from
            // being read in an empty list.
            if (!result.adopted.empty()) {
                EXPECT_EQ(result.adopted[0].adopted, "jane.doe@example.com") << c.name;
                EXPECT_EQ(result.adopted[0].canonical, "jane.doe@example.com") << c.name;
                EXPECT_EQ(result.adopted[0].evidenceClass, Class::address) << c.name;
            }
        } else {
            // Unchanged text must come with an empty list, or a caller would be told of an
            // adoption that never reached the text.
            EXPECT_TRUE(result.adopted.empty()) << c.name;
        }
    }
    const auto adopted = reconcile("write to jane dot dough at example dot com today", written, plan, isRealWord);
    // ASSERT rather than EXPECT, because the next line reads the first element.
    ASSERT_EQ(adopted.adopted.size(), 1u);
    // The recorded reference is just the spoken address. "write to" and "today" are common to both
    // texts and stay outside the span.
    EXPECT_EQ(adopted.adopted[0].reference, "jane dot dough at example dot com");
}

TEST(SonioxBackfillReconcilerTest, ASpeculativeAnchorTakesOnlyItsOneMergedReplacement) {
    struct Case {
        const char* name;
        std::string reference;
        std::string contextual;
        SonioxBackfillAnchor anchor;
        Result expected;
    };
    // One anchor shared by the cases that vary the texts; the cases that vary the anchor build
    // their own.
    const auto kube = speculativeAnchor("Kubernetes", "cubernetes");
    // The replaced reference words must equal the recorded span once case and punctuation are
    // ignored, so "Cubernetes!" vouches for "cubernetes" but "kuber nettis" does not. With two
    // replacements in one text the anchor cannot tell which one it stands for, and neither is
    // taken. An anchor without a recorded span has nothing to compare and adopts nothing.
    const Case cases[] = {
        {"adopted", "deploy to cubernetes today", "deploy to Kubernetes today", kube,
         {"deploy to Kubernetes today", {{"cubernetes", "Kubernetes", "Kubernetes", Class::speculative}}}},
        {"span compared by surface", "deploy to cubernetes today", "deploy to Kubernetes today",
         speculativeAnchor("Kubernetes", "Cubernetes!"),
         {"deploy to Kubernetes today", {{"cubernetes", "Kubernetes", "Kubernetes", Class::speculative}}}},
        {"another heard form", "deploy to cubernetes today", "deploy to Kubernetes today",
         speculativeAnchor("Kubernetes", "kuber nettis"), {"deploy to cubernetes today", {}}},
        {"two replacements", "cubernetes to cubernetes", "Kubernetes to Kubernetes", kube,
         {"cubernetes to cubernetes", {}}},
        {"no replacement", "deploy to cubernetes today", "deploy to cubernetes today", kube,
         {"deploy to cubernetes today", {}}},
        {"no recorded span", "deploy to cubernetes today", "deploy to Kubernetes today",
         SonioxBackfillAnchor{"Kubernetes", Class::speculative, {}, std::nullopt, std::nullopt, std::nullopt},
         {"deploy to cubernetes today", {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reconcile(c.reference, c.contextual, planOf({c.anchor}), isRealWord), c.expected) << c.name;
}

TEST(SonioxBackfillReconcilerTest, LaterStepsSeeEarlierAdoptionsAndTheListKeepsStepOrder) {
    // Plan order puts the speculative anchor first; the adoptions still come dictionary, address,
    // speculative.
    const auto plan = planOf({speculativeAnchor("Kubernetes", "cubernetes"), addressAnchor(),
                              dictionaryAnchor("Homer", {"home"})});
    // Holds one span for each of the three classes, with the speculative one before the address,
    // so text order and step order differ.
    const std::string reference = "we went home to deploy cubernetes and write to jane dot dough at example dot com";
    const std::string contextual = "we went Homer to deploy Kubernetes and write to jane.doe@example.com";
    const auto result = reconcile(reference, contextual, plan, isRealWord);
    // With all three spans adopted, nothing is left that differs from the contextual text.
    EXPECT_EQ(result.text, contextual);
    // The address comes before "Kubernetes" although it stands later in the sentence. The list
    // therefore follows the steps, neither the positions in the text nor the anchors in the plan,
    // and it must not be read as sorted by position.
    EXPECT_EQ(result.adopted,
              (std::vector<AdoptedSpan>{{"home", "Homer", "Homer", Class::dictionaryConfusion},
                                        {"jane dot dough at example dot com", "jane.doe@example.com",
                                         "jane.doe@example.com", Class::address},
                                        {"cubernetes", "Kubernetes", "Kubernetes", Class::speculative}}));

    // "may mention" blocks the address only.
    const auto blocked = reconcile(reference, contextual + " (may mention)", plan, isRealWord);
    // The speculative step still runs after the blocked address step, and the appended "(may
    // mention)" itself does not reach the text.
    EXPECT_EQ(blocked.text, "we went Homer to deploy Kubernetes and write to jane dot dough at example dot com");
    // Stops here if the count is off, since both elements are read next.
    ASSERT_EQ(blocked.adopted.size(), 2u);
    EXPECT_EQ(blocked.adopted[0].evidenceClass, Class::dictionaryConfusion);
    EXPECT_EQ(blocked.adopted[1].evidenceClass, Class::speculative);
}

} // namespace
} // namespace scrivet
