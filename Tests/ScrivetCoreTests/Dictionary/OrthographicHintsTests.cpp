/*
 * Checks which dictionary terms are hinted because a draft contains them, or something spelled
 * much like them. Draft and terms are reduced to lower-case letters and digits, runs of
 * neighbouring words are joined into spans, and terms are compared with those spans. The tests
 * then pin the trust threshold, minimum lengths, tolerance, removal of duplicates and ranking.
 */
#include "TermBiasFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Reduces the hints to their canonical names in ranked order, so tests can compare order without
// spelling out whole hints.
std::vector<std::string> hinted(std::string_view draft, std::vector<DictionaryEntry> entries, bool cjk = false) {
    return canonicalsOf(applier().orthographicCandidateHints(draft, dictionaryOf(std::move(entries)), cjk));
}

TEST(OrthoNormalize, ComposesLowersAndKeepsLettersAndNumbers) {
    EXPECT_EQ(DictionaryApplier::orthoNormalize("Cafe\u0301-Bar, 2!"), "caf\u00E9bar2");
    EXPECT_EQ(DictionaryApplier::orthoNormalize("東京 タワー"), "東京タワー");
    // Runs of one to four words are joined: five words give 5 + 4 + 3 + 2 = 14 spans, and the run
    // of all five is absent.
    EXPECT_THAT(DictionaryApplier::orthoSpans("Ab, cd ef gh ij", false),
                UnorderedElementsAre("ab", "cd", "ef", "gh", "ij", "abcd", "cdef", "efgh", "ghij", "abcdef", "cdefgh",
                                     "efghij", "abcdefgh", "cdefghij"));
    // In CJK mode single characters take the place of words, and the repeated 東 is reported once.
    EXPECT_THAT(DictionaryApplier::orthoSpans("東京東", true), UnorderedElementsAre("東", "京", "東京", "京東", "東京東"));
    EXPECT_THAT(DictionaryApplier::orthoSpans("—", true), IsEmpty());
}

TEST(OrthographicHints, HintTrustedTermsWrittenInTheDraft) {
    EXPECT_THAT(hinted("... !!", {manual("Grafana")}), IsEmpty());
    // The variant "gf" is missing from the expected hint, while the longer "graf" and the accented
    // form are kept.
    const auto hints = applier().orthographicCandidateHints(
        "wir nutzen grafana täglich", dictionaryOf({manual("Grafana", {"graf", "grafna", "gráfana", "gf"})}), false);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0], (CleanupHint{"Grafana", std::nullopt, {"graf", "grafna", "gr\u00E1fana"}, HintTrust::high, {},
                                     std::nullopt, std::nullopt, std::nullopt}));
    // The cut-off for learned terms is inclusive at 0.6. Pinning a replacement overrides it, even
    // at 0.1.
    EXPECT_THAT(hinted("wir nutzen grafana", {learned("Grafana", 0.59)}), IsEmpty());
    EXPECT_THAT(hinted("wir nutzen grafana", {learned("Grafana", 0.6)}), ElementsAre("Grafana"));
    auto pinned = learned("Grafana", 0.1);
    pinned.pinnedReplacement = true;
    EXPECT_THAT(hinted("wir nutzen grafana", {pinned}), ElementsAre("Grafana"));
}

TEST(OrthographicHints, FindFormsAcrossWordBoundariesAndPunctuation) {
    // "foo, bar" joins to "foobar", which is also what "Foo-Bar" normalises to.
    EXPECT_THAT(hinted("on a vu foo, bar hier", {manual("Foo-Bar")}), ElementsAre("Foo-Bar"));
}

TEST(OrthographicHints, CompareOnlyFormsLongEnoughForTheScript) {
    EXPECT_THAT(hinted("io es una luna", {manual("Io")}), IsEmpty());
    EXPECT_THAT(hinted("io es una luna", {manual("Io", {"Ioo"})}), ElementsAre("Io")) << "ioo is 1 of 3 from io";
    EXPECT_THAT(hinted("我在東京工作", {manual("東京"), manual("京")}, true), ElementsAre("東京"));
    EXPECT_THAT(hinted("我在東京工作", {manual("東京")}, false), IsEmpty()) << "without CJK mode the words are whole";
}

TEST(OrthographicHints, TolerateAThirdOfTheCharactersChanged) {
    // Two vowels differ from "kalman", and 2 / 6 is exactly the third still allowed; the extra n
    // in "kelnen" makes it 3 / 6.
    EXPECT_THAT(hinted("der kelmen filter", {manual("Kalman")}), ElementsAre("Kalman")) << "2 of 6";
    EXPECT_THAT(hinted("der kelnen filter", {manual("Kalman")}), IsEmpty()) << "3 of 6";
    EXPECT_THAT(hinted("我在東亰工作", {manual("東京")}, true), IsEmpty()) << "1 of 2 is half";
}

TEST(OrthographicHints, GiveOneHintPerNormalisedTermInDictionaryOrder) {
    // Both entries normalise to "grafana", so the earlier one supplies the spelling.
    EXPECT_THAT(hinted("wir nutzen grafana", {manual("Grafana"), manual("GRAFANA")}), ElementsAre("Grafana"));
    EXPECT_THAT(hinted("wir nutzen grafana", {manual("GRAFANA"), manual("Grafana")}), ElementsAre("GRAFANA"));
}

TEST(OrthographicHints, RankExactThenCloserThenFullerThenByName) {
    // Kalman (2 of 6, whole term) and Zorbatron through its variant Zorbat (2 of 6, two thirds of the term).
    const std::vector<DictionaryEntry> entries{manual("Zorbatron", {"Zorbat"}), manual("Kalman"), manual("Loki"),
                                               manual("Grafana")};
    // The entries are listed in almost the reverse of the expected order, so the result must come
    // from ranking and not from the dictionary.
    EXPECT_THAT(hinted("grafana loki then kelmen and zerbet", entries),
                ElementsAre("Grafana", "Loki", "Kalman", "Zorbatron"));
    // Limited to two hints, the applier must rank before it cuts, or the first entries would win.
    const DictionaryApplier two(12, 12, 0.55, true, 2, AliasPrefilter::buckets);
    EXPECT_THAT(canonicalsOf(two.orthographicCandidateHints("grafana loki then kelmen and zerbet", dictionaryOf(entries),
                                                            false)),
                ElementsAre("Grafana", "Loki"));
}

} // namespace
} // namespace scrivet
