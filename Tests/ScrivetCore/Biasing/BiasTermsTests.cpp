/*
 * Checks which dictionary terms a text puts forward to the speech recognizer: the bias terms with
 * the prompt sentence made from them, and the speculative terms that the text only sounds like.
 * The first tests pin small cases worked by hand. The later ones compare the applier with
 * PlainBias, which restates the rules step by step over a reference ranking, on fixed and random
 * drafts; plainEvidence does the same for the evidence windows. An applier may answer from a
 * ranking kept from an earlier call, so the comparisons repeat drafts and vary the order of calls.
 */
#include "PlainRanking.hpp"
#include "TermBiasFixtures.hpp"

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Speculative = DictionaryApplier::SpeculativeTerm;

// Listed alphabetically, so that the order among equally close terms is the order here, and two
// words longer than the six terms that a text may yield.
const std::vector<std::string> phonetic{"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
const char* const spelled = "alpha bravo charlie delta echo foxtrot golf hotel";

UserDictionary phoneticAlphabet() {
    std::vector<DictionaryEntry> entries;
    for (const auto& word : phonetic) entries.push_back(manual(word));
    return dictionaryOf(entries);
}

TEST(AsrBiasTerms, BlankTextGivesNoTermsAndNoPrompt) {
    const auto a = applier();
    const auto dict = phoneticAlphabet();
    EXPECT_THAT(a.asrBiasTermsForPartial(" \n\t", dict, now), IsEmpty());
    EXPECT_THAT(a.asrBiasTermsForDraft("", dict, now), IsEmpty());
    // No terms means no prompt at all, rather than a sentence with an empty list.
    EXPECT_FALSE(a.asrPromptForPartial("  ", dict, now));
    EXPECT_FALSE(a.asrPromptForDraft("\n", dict, now));
}

TEST(AsrBiasTerms, ListTheSixStrongestWeakestFirst) {
    const auto a = applier();
    const auto dict = phoneticAlphabet();
    // All eight are at distance 0, so they rank by canonical.
    const std::vector<std::string> expected{"Foxtrot", "Echo", "Delta", "Charlie", "Bravo", "Alpha"};
    // Alpha to Foxtrot are the first six by rank, so Golf and Hotel fall away; the list is then
    // turned round. Having the strongest last matters to asrPrompt, which drops terms from the
    // front when there are too many.
    EXPECT_EQ(a.asrBiasTermsForDraft(spelled, dict, now), expected);
    EXPECT_EQ(a.asrBiasTermsForPartial(spelled, dict, now), expected);
    EXPECT_EQ(a.asrPromptForDraft(spelled, dict, now),
              "The transcript may mention Foxtrot, Echo, Delta, Charlie, Bravo, and Alpha.");
}

TEST(AsrBiasTerms, OnlyAPartialIsCutToThePromptBudgetBeforeTheEvidenceTest) {
    // The first argument is the prompt budget. With 3, a partial looks no further than Alpha,
    // Bravo and Charlie, while a draft still yields its six terms.
    const DictionaryApplier a(3, 12, 0.55, true, 12, AliasPrefilter::buckets);
    const auto dict = phoneticAlphabet();
    EXPECT_THAT(a.asrBiasTermsForPartial(spelled, dict, now), ElementsAre("Charlie", "Bravo", "Alpha"));
    EXPECT_EQ(a.asrBiasTermsForDraft(spelled, dict, now).size(), 6u);
}

TEST(AsrBiasTerms, KeepOnlyTrustedTermsTheTextGivesEvidenceFor) {
    const auto a = applier();
    // Homer is 0.27 from "home": ranked, but evidence only from a confusion heard often enough.
    const auto termsFor = [&](const DictionaryEntry& entry) {
        return a.asrBiasTermsForDraft("we went home early", dictionaryOf({entry}), now);
    };
    // "home" is a common word, so a confusion must have been heard twice: a count of 1 falls short
    // and 2 is just enough.
    EXPECT_THAT(termsFor(withConfusions(manual("Homer"), {{"home", 1}})), IsEmpty());
    EXPECT_THAT(termsFor(withConfusions(manual("Homer"), {{"home", 2}})), ElementsAre("Homer"));
    // Five hearings are ample evidence, so it is trust alone that refuses the term at 0.4 and
    // admits it at 0.7.
    EXPECT_THAT(termsFor(learned("Homer", 0.4, {{"home", 5}})), IsEmpty()) << "provisional trust";
    EXPECT_THAT(termsFor(learned("Homer", 0.7, {{"home", 5}})), ElementsAre("Homer"));
    // The same entry as the one just admitted, apart from its policy.
    auto risky = learned("Homer", 0.7, {{"home", 5}});
    risky.learningPolicy = "contextual";
    EXPECT_THAT(termsFor(risky), IsEmpty());

    // A run of stopwords is never evidence as a confusion, whatever its count; as a variant it is.
    const auto stopwords = [&](const DictionaryEntry& entry) {
        return a.asrBiasTermsForDraft("it is fine", dictionaryOf({entry}), now);
    };
    // Confusions are weighed against the threshold of their window, which 50 hearings do not reach
    // here. A variant needs only to be present among the windows, so the same two words count for
    // the second entry.
    EXPECT_THAT(stopwords(withConfusions(manual("Idris"), {{"it is", 50}})), IsEmpty());
    EXPECT_THAT(stopwords(manual("Idris", {"it is"})), ElementsAre("Idris"));
}

TEST(BiasEvidenceWindows, ThresholdsFollowTheCommonnessOfTheWindow) {
    // Four words have 4 + 3 + 2 + 1 = 10 runs, and each has a surface of its own here. Keys are
    // lowercase and joined without spaces, so "is home" is held as "ishome".
    const auto windows = DictionaryApplier::biasEvidenceWindows({"it", "is", "home", "Kubernetes"});
    EXPECT_EQ(windows.at("it"), DictionaryApplier::evidenceNever);
    EXPECT_EQ(windows.at("itis"), DictionaryApplier::evidenceNever);
    EXPECT_EQ(windows.at("home"), 2);
    // One word that is no stopword lifts a run out of "never", and one uncommon word brings it
    // down to 1, as in "homekubernetes".
    EXPECT_EQ(windows.at("ishome"), 2);
    EXPECT_EQ(windows.at("kubernetes"), 1);
    EXPECT_EQ(windows.at("homekubernetes"), 1);
    EXPECT_EQ(windows.size(), 10u);
    EXPECT_THAT(DictionaryApplier::biasEvidenceWindows({}), IsEmpty());
    // A key that is ever a run of stopwords stays never, in either order.
    EXPECT_EQ(DictionaryApplier::biasEvidenceWindows({"it", "is", "itis"}).at("itis"), DictionaryApplier::evidenceNever);
    EXPECT_EQ(DictionaryApplier::biasEvidenceWindows({"itis", "it", "is"}).at("itis"), DictionaryApplier::evidenceNever);
}

// The evidence windows as the rule states them: per run of one to six words with a non-empty
// surface, by start and then length, the first run of each surface (by canonical equivalence) and
// its threshold: never if any of its runs is all stopwords, else the least of 2 (all common) and 1.
struct PlainEvidence {
    std::string surface;
    std::int64_t threshold = 0;
    // Start and length count words and describe the first run with this surface, even when a later
    // run changes the threshold.
    std::size_t start = 0;
    std::size_t length = 0;
};

std::vector<PlainEvidence> plainEvidence(const std::vector<std::string>& words) {
    std::vector<PlainEvidence> out;
    for (std::size_t start = 0; start < words.size(); ++start)
        for (std::size_t length = 1; length <= 6 && start + length <= words.size(); ++length) {
            const auto surface =
                DictionaryApplier::normalizedSurface(DictionaryRanking::joinedWords(words, start, length));
            // Skips only this length: a longer run from the same start may still take in a word
            // that has a surface.
            if (surface.empty()) continue;
            const auto run = words.begin() + static_cast<std::ptrdiff_t>(start);
            const auto end = run + static_cast<std::ptrdiff_t>(length);
            const bool stopwords = std::all_of(run, end, [](const auto& w) { return CommonWords::isStopword(w); });
            const bool common = std::all_of(run, end, [](const auto& w) { return CommonWords::isCommon(w); });
            // Stopwords are asked about first, since a run of them may be made of common words too
            // and would otherwise get 2.
            const std::int64_t threshold = stopwords ? DictionaryApplier::evidenceNever : common ? 2 : 1;
            const auto held = std::find_if(out.begin(), out.end(),
                                           [&](const auto& e) { return Text::canonicalEquals(e.surface, surface); });
            if (held == out.end()) out.push_back({surface, threshold, start, length});
            else if (held->threshold == DictionaryApplier::evidenceNever || stopwords)
                held->threshold = DictionaryApplier::evidenceNever;
            else
                held->threshold = std::min(held->threshold, threshold);
        }
    return out;
}

TEST(BiasEvidenceWindows, TheMapAndTheFlatTableHoldWhatTheRuleGives) {
    std::vector<std::string> many;
    // Ninety words have 90 + 89 + 88 + 87 + 86 + 85 = 525 runs of up to six words. Every third
    // word is "the", and the numbered words come round again after 37 places, so there are
    // repeated surfaces and runs of differing thresholds as well.
    for (int i = 0; i < 90; ++i) many.push_back(i % 3 == 0 ? "the" : "w" + std::to_string(i % 37));
    struct Row {
        const char* what;
        std::vector<std::string> words;
    };
    const std::vector<Row> rows = {
        {"stopwords and common words", {"it", "is", "home", "Kubernetes", "it", "is", "itis"}},
        {"composed and decomposed", {"caf\u00E9", "cafe\u0301", "Caf\u00E9", "the", "cafe\u0301"}},
        {"the Kelvin sign is K", {"\u212A", "K", "k", "\u212A", "the", "K"}},
        {"a mark at the start of a word", {"e", "\u0301t\u00E9", "\u0301", "e\u0301", "\u00E9"}},
        {"other scripts", {"\u6771\u4EAC", "tokyo", "\u6771\u4EAC", "stra\u00DFe", "strasse", "\u0434\u0430"}},
        {"words without letters", {"...", "--", "grafana", "&", "loki", "...", "--"}},
        {"one word", {"Grafana"}},
        {"nothing", {}},
        {"more windows than a small table holds", many},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto expected = plainEvidence(row.words);
        const auto map = DictionaryApplier::biasEvidenceWindows(row.words);
        const DictionaryRanking::EvidenceTable table(row.words);
        // Equal sizes rule out surplus keys, which the loop over the expected surfaces below would
        // not notice.
        EXPECT_EQ(map.size(), expected.size());
        EXPECT_EQ(table.size(), expected.size());
        for (const auto& e : expected) {
            const auto in = map.find(e.surface);
            ASSERT_NE(in, map.end()) << e.surface;
            EXPECT_EQ(in->second, e.threshold) << e.surface;
            // Looked up by another spelling of the surface too: its NFD form.
            for (const auto& asked : {e.surface, Text::nfd(e.surface)}) {
                const auto* found = table.find(asked);
                ASSERT_NE(found, nullptr) << asked;
                EXPECT_EQ(found->threshold, e.threshold) << asked;
                // The table must keep the position of the first run when a surface comes up again,
                // just as plainEvidence leaves start and length untouched on a repeat.
                EXPECT_EQ(found->start, e.start) << asked;
                EXPECT_EQ(found->length, e.length) << asked;
            }
        }
        // Whether a row holds one of these depends on its words, so the expected surfaces decide,
        // not the list. The empty string is never held, because empty surfaces are skipped, and
        // seven Kelvin signs are one more than a run of six one-letter words can give.
        for (const auto* absent : {"", "zz", "grafanaloki", "cafecafe", "\u212A\u212A\u212A\u212A\u212A\u212A\u212A"})
            EXPECT_EQ(table.find(absent) != nullptr,
                      std::any_of(expected.begin(), expected.end(),
                                  [&](const auto& e) { return Text::canonicalEquals(e.surface, absent); }))
                << absent;
    }
}

TEST(MultiWordNearExactEvidence, NeedsAMultiWordCanonicalOfAtMostFourWords) {
    const auto has = [](std::vector<std::string> words, const char* canonical) {
        return DictionaryApplier::hasMultiWordNearExactBiasEvidence(words, manual(canonical));
    };
    EXPECT_TRUE(has({"in", "NEW", "york"}, "New York"));
    // An exact hit, but on a canonical of one word, which this kind of evidence does not cover.
    EXPECT_FALSE(has({"grafana"}, "Grafana"));
    EXPECT_FALSE(has({}, "New York"));
    // The window may have fewer words than the canonical: "york city hall" stands for all four
    // although "new" was not heard.
    EXPECT_TRUE(has({"in", "york", "city", "hall"}, "New York City Hall")) << "a 3-word window at 0.18";
    // Every word is there, so only the limit of four words can refuse it.
    EXPECT_FALSE(has({"a", "b", "c", "d", "e"}, "A B C D E"));
    EXPECT_TRUE(has({"blue", "harbour", "inn"}, "Blue Harbor Inn"));
}

struct PromptCase {
    std::vector<std::string> canonicals;
    // Holds nullopt where no prompt at all is expected, which differs from an empty sentence.
    std::optional<std::string> prompt;
};

TEST(AsrPrompt, WritesTheLastTermsAsASentenceList) {
    const auto a = applier();
    std::vector<std::string> thirteen;
    for (int i = 1; i <= 13; ++i) thirteen.push_back("T" + std::to_string(i));
    // With thirteen terms the first is dropped, and that is the weakest in a list ordered weakest
    // first. Canonicals go in as they stand: the comma in "a, b" is kept, and an empty one still
    // counts as an item, so the last case is a list of two joined by "and".
    for (const auto& c : std::vector<PromptCase>{
             {{}, std::nullopt},
             {{"Foo"}, "The transcript may mention Foo."},
             {{"Foo", "Bar"}, "The transcript may mention Foo and Bar."},
             {{"Kubernetes", "Grafana", "Loki"}, "The transcript may mention Kubernetes, Grafana, and Loki."},
             {thirteen, "The transcript may mention T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, and T13."},
             {{"a, b", ""}, "The transcript may mention a, b and ."}})
        EXPECT_EQ(a.asrPrompt(c.canonicals), c.prompt);
    // With a budget of zero there is no room for a single term, which again means no prompt.
    EXPECT_FALSE(DictionaryApplier(0, 12, 0.55, true, 12, AliasPrefilter::buckets).asrPrompt({"Foo"}));
    EXPECT_EQ(DictionaryApplier::sentenceList({}), "");
}

TEST(SpeculativeBiasTerms, OfferSingleWordTermsTheDraftOnlySoundsLike) {
    const auto dict = dictionaryOf({manual("Prometheus"), manual("Blue Harbor"), manual("Kubernetes"), manual("Grafana"),
                                    manual("Grafana!"), manual("Loki")});
    const auto terms = applier().speculativeBiasTerms(
        "we deploy prometheus to cubernetes near the blue harbour with graphana", dict, now);
    // Prometheus is left out because the draft has it word for word, which makes it evidence and
    // not a guess; Blue Harbor because it has two words; "Grafana!" because its surface is the
    // same as that of Grafana, already offered. Each result pairs the canonical with the words
    // heard for it.
    EXPECT_THAT(terms, ElementsAre(Speculative{"Kubernetes", "cubernetes"}, Speculative{"Grafana", "graphana"}));
}

TEST(SpeculativeBiasTerms, StopAtThreeInRankOrder) {
    const auto dict = dictionaryOf({manual("Kubernetes"), manual("Grafana"), manual("Loki"), manual("Tempo")});
    const auto terms = applier().speculativeBiasTerms("cubernetes tempoh lokie graphana", dict, now);
    // All four terms are heard with a slip, and Grafana, ranked fourth, is the one cut.
    EXPECT_THAT(terms, ElementsAre(Speculative{"Kubernetes", "cubernetes"}, Speculative{"Tempo", "tempoh"},
                                   Speculative{"Loki", "lokie"}));
    EXPECT_THAT(applier().speculativeBiasTerms("  ", dict, now), IsEmpty());
}

// One applier (and its copies) keeps the rankings of the last draft: they serve the next call on the
// same draft and dictionary only, never another dictionary, even one spelled the same.
TEST(SpeculativeBiasTerms, ARankingKeptForTheLastDraftServesOnlyItsOwnDictionary) {
    const std::string draft = "we deploy to cubernetes with graphana";
    const auto trusted = dictionaryOf({manual("Kubernetes"), manual("Grafana")});
    // The same spellings, but Kubernetes is an untrusted learning: no longer a speculative term.
    const auto untrusted = dictionaryOf({learned("Kubernetes", 0.3), manual("Grafana")});
    const auto other = dictionaryOf({manual("Kubernetes"), manual("Grafana"), manual("Tempo")});
    const auto a = applier();
    // Copied before the first call, so whatever ranking the two come to share was made by one of
    // the calls below.
    const auto copy = a;
    const std::vector<Speculative> both{{"Kubernetes", "cubernetes"}, {"Grafana", "graphana"}};
    // In the second round the first call comes after one on the same draft with another
    // dictionary, an order that the first round cannot give.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(a.speculativeBiasTerms(draft, trusted, now), both);
        EXPECT_EQ(copy.speculativeBiasTerms(draft, untrusted, now), (std::vector<Speculative>{{"Grafana", "graphana"}}));
        // Tempo comes before Grafana although "tempoh" is the last word of the draft: the order is
        // that of the ranking.
        EXPECT_EQ(a.speculativeBiasTerms(draft + " and tempoh", other, now),
                  (std::vector<Speculative>{{"Kubernetes", "cubernetes"}, {"Tempo", "tempoh"}, {"Grafana", "graphana"}}));
        // The same dictionary as in the call before but the shorter draft, so a ranking kept for
        // the longer one would show itself by a stray Tempo.
        EXPECT_EQ(a.speculativeBiasTerms(draft, other, now), both);
    }
}

TEST(AllBiasTermsVerbatim, AsksForEveryTermAsARunOfDraftWords) {
    const auto verbatim = DictionaryApplier::allBiasTermsVerbatim;
    EXPECT_TRUE(verbatim({"New York"}, "we flew to new york."));
    EXPECT_TRUE(verbatim({"New York", "Grafana"}, "(Grafana), then New York!"));
    EXPECT_FALSE(verbatim({"New York"}, "New-York")) << "one draft word is no run of two";
    EXPECT_FALSE(verbatim({"New York", "Loki"}, "we flew to new york."));
    // An empty list is not vacuously verbatim, and in the next case neither is a term without a
    // word in it, even when the text is identical.
    EXPECT_FALSE(verbatim({}, "anything"));
    EXPECT_FALSE(verbatim({"!!"}, "!!"));
    EXPECT_FALSE(verbatim({"New York City"}, "new york"));
}

// --- The quick paths give what the rules give ------------------------------------------------------

// Bias terms and speculative terms written straight from their rules over the plain ranking.
struct PlainBias {
    // Members are initialized in the order they are declared, and the constructor relies on it:
    // words are split from the trimmed text, and the windows are built from the words.
    std::string trimmed;
    std::vector<std::string> words;
    DictionaryApplier::EvidenceWindows windows;
    std::vector<DictionaryEntry> entries;
    // Points into entries, which must therefore be declared before it and stay unchanged while the
    // map is in use.
    CanonicalMap<const DictionaryEntry*> byCanonical;

    PlainBias(const std::string& text, const UserDictionary& dict)
        : trimmed(Text::trimmed(text)), words(Tokenizer::words(trimmed)),
          windows(DictionaryApplier::biasEvidenceWindows(words)), entries(dict.all()),
          byCanonical(DictionaryApplier::firstEntryByCanonical(entries)) {}

    // Gives null for a canonical without an entry; callers test for that before they read the
    // entry.
    const DictionaryEntry* entryOf(const std::string& canonical) const {
        const auto it = byCanonical.find(canonical);
        return it == byCanonical.end() ? nullptr : it->second;
    }
    static bool highTrust(const DictionaryEntry& entry) {
        return !entry.isEdgeTruncationQuarantinedEntry() && entry.isEnforced();
    }
    // Asks only whether the window exists and ignores its threshold, so even a run of stopwords
    // shows a canonical or a variant.
    bool shown(const std::string& text) const {
        return windows.count(DictionaryApplier::normalizedSurface(text)) > 0;
    }
    // Any one source is enough. Confusions alone are held to the threshold: with "home" at 2, a
    // count of 1 does not pass here but may still be followed by another confusion that does. The
    // near-exact test comes last and helps canonicals of several words that were heard with a
    // slip, such as "blue harbour inn" for Blue Harbor Inn.
    bool evidence(const DictionaryEntry& entry) const {
        if (shown(entry.canonical)) return true;
        for (const auto& variant : entry.variants)
            if (shown(variant)) return true;
        if (entry.confusions)
            for (const auto& confusion : *entry.confusions) {
                const auto it = windows.find(DictionaryApplier::normalizedSurface(confusion.heard));
                if (it != windows.end() && confusion.count >= it->second) return true;
            }
        return DictionaryApplier::hasMultiWordNearExactBiasEvidence(words, entry);
    }
    // Ranks afresh at each call, so the expected values never depend on what the tested applier
    // has kept.
    std::vector<DictionaryApplier::RankedMatch> matches(Mode mode) const {
        if (trimmed.empty()) return {};
        return referenceRanking(trimmed, entries, mode, false, false, AliasPrefilter::buckets).matches;
    }

    std::vector<std::string> terms(bool fromPartial) const {
        std::vector<std::string> kept;
        std::size_t considered = 0;
        for (const auto& match : matches(fromPartial ? Mode::best : Mode::ceilingOnly)) {
            const auto* entry = entryOf(match.hint.canonical);
            // Comes before the counter, so a risky entry uses up none of the twelve places of a
            // partial. An entry that fails on trust or evidence further down does use one. The
            // twelve must equal the prompt budget of the applier under test.
            if (entry && entry->isRiskyVersionedAutomaticEntry()) continue;
            if (fromPartial && ++considered > 12) break;
            if (entry && highTrust(*entry) && evidence(*entry)) kept.push_back(match.hint.canonical);
        }
        // Cut first and reversed afterwards: the other way round, the six weakest terms would be
        // kept.
        if (kept.size() > 6) kept.resize(6);
        std::reverse(kept.begin(), kept.end());
        return kept;
    }

    std::vector<DictionaryApplier::SpeculativeTerm> speculative() const {
        std::vector<DictionaryApplier::SpeculativeTerm> out;
        std::unordered_set<std::string> used;
        for (const auto& match : matches(Mode::ceilingOnly)) {
            const auto* entry = entryOf(match.hint.canonical);
            if (!entry || !highTrust(*entry) || Tokenizer::words(entry->canonical).size() != 1 || evidence(*entry)) continue;
            // Noted only once an entry has passed the other conditions, so a refused entry does
            // not block a later one with the same surface.
            if (!used.insert(DictionaryApplier::normalizedSurface(entry->canonical)).second) continue;
            out.push_back({entry->canonical, match.span});
            if (out.size() == 3) break;
        }
        return out;
    }
};

// Random dictionaries and drafts (one word in `termEvery` on average a canonical; `seeds`
// dictionaries a pool), whose bias and speculative terms `a` must give as the rules do.
// `cleanup`: each draft also has its clean-up hints asked for, before its terms on even rounds and
// after them on odd ones (the terms of a draft then reuse the clean-up pass's table).
void expectTermsOfTheRules(const DictionaryApplier& a, int seeds, unsigned termEvery, bool cleanup) {
    // Plain English words, then accented names and words of other scripts among them, which take
    // the ranking off its quick paths.
    static const std::vector<std::vector<std::string>> pools{
        {"grafana", "loki", "tempo", "harbor", "blue", "data", "grid", "cooper", "nettles", "smith", "the", "and",
         "home", "page", "it", "is", "zeta", "alpha", "new", "york", "ship", "prometheus"},
        {"grafana", "loki", "data", "the", "and", "home", "it", "caf\u00E9", "zo\u00EB", "s\u00F8ren",
         "kj\u00E6r", "n\u00FA\u00F1ez", "stra\u00DFe", "strasse", "fran\u00E7ois", "francois", "\u00C5ngstr\u00F6m",
         "m\u00FCller", "mueller", "\u6771\u4EAC", "\uAE40\uBBFC\uC900", "\u0434\u0430\u043D\u043D\u044B\u0435",
         "pe\u00F1a"}};
    for (std::size_t p = 0; p < pools.size(); ++p) {
        const auto& pool = pools[p];
        for (int seed = 0; seed < seeds; ++seed) {
            // Fixed seeds make a failing draft come up again on the next run with the same
            // standard library. The step of 100 gives each pool its own sequence as long as there
            // are no more than 100 seeds.
            std::mt19937 random(static_cast<std::mt19937::result_type>(500 + 100 * p + seed));
            std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
            const auto word = [&] { return mutated(random, pool[pick(random)]); };
            std::vector<DictionaryEntry> entries;
            for (int i = 0; i < 60; ++i) {
                // The entries mix terms of two words, learnings, and manual terms with a variant,
                // which take two of the six draws. Trust in case 1 runs from 0.4 to 0.8, on both
                // sides of what is needed, as Homer showed with 0.4 refused and 0.7 accepted. Case
                // 3 takes its words unaltered from the pool, so that exact hits occur as well.
                switch (random() % 6) {
                case 0: entries.push_back(manual(word() + " " + word())); break;
                case 1: entries.push_back(learned(word(), 0.4 + 0.1 * static_cast<double>(random() % 5), {{word(), 1 + static_cast<std::int64_t>(random() % 3)}})); break;
                case 2: {
                    auto risky = learned(word(), 0.8, {{word(), 2}});
                    risky.learningPolicy = "keep";
                    entries.push_back(risky);
                    break;
                }
                case 3: entries.push_back(learned(pool[pick(random)], 0.9, {{pool[pick(random)] + "s", 3}})); break;
                default: entries.push_back(manual(word(), {word()})); break;
                }
            }
            const auto dict = dictionaryOf(entries);
            for (int round = 0; round < 4; ++round) {
                std::string draft = " ";
                for (int i = 0; i < 25; ++i) {
                    // Over 25 picks, a termEvery of 4 gives about six canonicals a draft, 12 about
                    // two, and 40 fewer than one.
                    const bool term = random() % termEvery == 0;
                    draft += (term ? entries[random() % entries.size()].canonical : word()) + " ";
                }
                const PlainBias plain(draft, dict);
                if (cleanup && round % 2 == 0) a.candidateHints(draft, dict, now);
                // ASSERT_EQ leaves this function at the first difference, which is why it has to
                // return void; the loops of a calling test still go on to their next setting. The
                // three calls use one applier in a row, so the later ones may draw on what the
                // earlier ones kept.
                ASSERT_EQ(a.asrBiasTermsForDraft(draft, dict, now), plain.terms(false)) << draft;
                ASSERT_EQ(a.asrBiasTermsForPartial(draft, dict, now), plain.terms(true)) << draft;
                ASSERT_EQ(a.speculativeBiasTerms(draft, dict, now), plain.speculative()) << draft;
                if (cleanup && round % 2 == 1) a.candidateHints(draft, dict, now);
            }
        }
    }
}

TEST(AsrBiasTerms, QuickPathsGiveWhatTheRulesGive) { expectTermsOfTheRules(applier(), comparisonSeeds(6), 4, false); }

TEST(AsrBiasTerms, TermsReadFromTheCleanUpPassGiveWhatTheRulesGive) {
    // The clean-up pass knows distances exactly up to a bound set by its reference and its ceiling;
    // drafts with few canonicals need matches beyond the near-exact distance.
    for (const double cleanupCeiling : {0.55, 0.3})
        for (const unsigned termEvery : {12U, 40U})
            expectTermsOfTheRules(DictionaryApplier(12, 12, cleanupCeiling, true, 12, AliasPrefilter::buckets),
                                  comparisonSeeds(4), termEvery, true);
}

TEST(AsrBiasTerms, TermsOfAWholeRankingReadFromTheCleanUpPassGiveWhatTheRulesGive) {
    // Drafts whose inexact matches are all far, or none: the clean-up pass then knows every
    // distance within the ceiling.
    const auto dict = dictionaryOf({manual("Grafana"), manual("Kubernetes"), manual("Prometheus", {"prom"}),
                                    manual("Tempo"), manual("Loki"), learned("Zo\u00EB", 0.9, {{"zoey", 2}}),
                                    manual("Quillfeather Analytics")});
    static const std::vector<std::string> drafts{
        "prometheus tempo loki grafana kubernetes",
        "open grafana and then kubernetes please",
        "the cat sat on the mat",
        "zoey said quillfeather analytics runs loki",
        "tempo tempo grafana prom zo\u00EB",
    };
    const auto a = applier();
    for (int round = 0; round < 2; ++round)
        for (const auto& draft : drafts) {
            const PlainBias plain(draft, dict);
            // The first round asks for the hints before the terms and the second after them. In
            // the second round each draft therefore follows the hints of a different draft, which
            // must not leak into its terms.
            if (round == 0) a.candidateHints(draft, dict, now);
            EXPECT_EQ(a.asrBiasTermsForDraft(draft, dict, now), plain.terms(false)) << draft;
            EXPECT_EQ(a.speculativeBiasTerms(draft, dict, now), plain.speculative()) << draft;
            if (round == 1) a.candidateHints(draft, dict, now);
        }
}

TEST(SpeculativeBiasTerms, TermsOfNearlyHeardWordsGiveWhatTheRulesGive) {
    // Words heard a little beyond the near-exact distance (0.25 to 0.3 from their canonicals) and
    // farther, with no clean-up pass asked for: the terms are found among the closer matches or
    // only among all of them, asked for before or after the bias terms.
    const auto dict = dictionaryOf({manual("Grafana"), manual("Kubernetes"), manual("Prometheus"), manual("Tempo"),
                                    manual("Loki"), manual("Harbor"), manual("Nettles"), manual("Cooper"),
                                    manual("Zeta Analytics"), learned("Quillfeather", 0.9, {{"quill feather", 2}})});
    static const std::vector<std::string> drafts{
        "kuper lowkey nettl temper",
        "kuper coopa harbinger lowkey",
        "the grafana nettl and temper",
        "cube annettes low key and kuper",
        "prometheus kubernetes lowkey temper kuper",
        "quill fetter met coopa at the harbinger",
        "nothing here sounds like any of them",
    };
    for (const bool speculativeFirst : {true, false}) {
        // A new applier for each order of calls, so that nothing kept under one order can serve
        // the other.
        const auto a = applier();
        for (int round = 0; round < 2; ++round)
            for (const auto& draft : drafts) {
                const PlainBias plain(draft, dict);
                // Called at one of two places below, so that the speculative terms are found once
                // with nothing yet ranked for the draft and once after the bias terms have ranked
                // it.
                const auto speculative = [&] {
                    EXPECT_EQ(a.speculativeBiasTerms(draft, dict, now), plain.speculative()) << draft;
                };
                if (speculativeFirst) speculative();
                EXPECT_EQ(a.asrBiasTermsForDraft(draft, dict, now), plain.terms(false)) << draft;
                if (!speculativeFirst) speculative();
            }
    }
}

} // namespace
} // namespace scrivet
