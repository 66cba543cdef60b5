/*
 * Checks how dictionary entries become the list of context terms sent along with a stream. Entries
 * are filtered by suppression, score floor and term cleaning, joined into homophone groups,
 * ranked, and then attached until a count or byte budget refuses them. The identity returned with
 * the terms records how many were attached, their size and a fingerprint, so that two selections
 * can be compared. One test takes Unicode categories from the Python checker as an independent
 * source, and the last covers the identity's JSON form.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "SonioxChecker.hpp"
#include "Support/EntryFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

namespace scrivet {
namespace {

using testing::daysAfter;
using testing::t0;
namespace Selector = SonioxContextSelector;

// Both times are t0 and nothing is confirmed, so entries with equal scores tie until a test
// changes one of those fields.
DictionaryEntry entry(std::string canonical, EntryProvenance provenance, double score, bool pinned = false,
                      std::optional<EntryID> id = std::nullopt) {
    return DictionaryEntry({.id = std::move(id),
                            .canonical = std::move(canonical),
                            .pinnedReplacement = pinned,
                            .provenance = provenance,
                            .score = score,
                            .createdAt = t0,
                            .lastSeenAt = t0});
}

// Manual entries pass the score floor whatever their score, so tests that use them can vary the
// score for ranking alone.
DictionaryEntry manual(std::string canonical, double score = 1) {
    return entry(std::move(canonical), EntryProvenance::manual, score);
}

// The defaults switch off the floor, the skip set and the suppression, so each test names just the
// filter it is about.
SonioxContextSelection select(const std::vector<DictionaryEntry>& entries, double floor = 0.0,
                              const std::set<std::string>& skip = {}, const SonioxContextSuppression& suppression = {}) {
    return Selector::select(UserDictionary(entries), suppression, floor, skip);
}

// Numbers have no phonetic key, so they never form homophone groups.
std::string number(int i, std::size_t width = 6) {
    auto text = std::to_string(i);
    // Pads with zeros on the left, so number(7) is "000007". The min keeps the unsigned
    // subtraction from wrapping when the text is longer than the width.
    return std::string(width - std::min(width, text.size()), '0') + text;
}

TEST(SonioxContextSelectorTest, EmptyDictionaryGivesNone) {
    EXPECT_EQ(select({}), SonioxContextSelection::none());
    // Even the empty selection carries the current selector version, unlike an identity read from
    // JSON without that key, which gets 0.
    EXPECT_EQ(SonioxContextSelection::none().identity.selectorVersion, 5);
}

TEST(SonioxContextSelectorTest, IdentityDescribesTheAttachedTerms) {
    const auto selection = select({manual("Kubernetes", 2), manual("  Grafana \n", 1)});
    EXPECT_EQ(selection.terms, (std::vector<std::string>{"Kubernetes", "Grafana"}));
    const auto& id = selection.identity;
    EXPECT_EQ(id.mode, SonioxFirstStreamContextMode::dictionaryTermsV2);
    EXPECT_EQ(id.selectorVersion, 5);
    EXPECT_EQ(id.attachedCount, 2);
    // Each term costs its bytes plus 3: "Kubernetes" is 10 + 3, and "Grafana" is 7 + 3 once its
    // surrounding whitespace is gone.
    EXPECT_EQ(id.utf8Bytes, 13 + 10);
    EXPECT_FALSE(id.budgetTruncated);
    // The fingerprint covers the cleaned terms in attached order, joined by a newline, so a change
    // of order changes it too.
    EXPECT_EQ(id.fingerprint, SonioxFingerprint::hex("Kubernetes\nGrafana"));
}

TEST(SonioxContextSelectorTest, SuppressionAndFloorDecideCandidates) {
    SonioxContextSuppression suppression;
    const auto suppressed = manual("Suppressed");
    // Two adverse landings under different keys, "a" and "b", are recorded to take this entry out.
    suppression.recordAdverseLanding(suppressed.id(), "a", t0);
    suppression.recordAdverseLanding(suppressed.id(), "b", t0);
    const std::vector<DictionaryEntry> entries = {
        suppressed,
        manual("Manual", 0.1),
        entry("Learned", EntryProvenance::learned, 0.5),
        entry("Pinned", EntryProvenance::learned, 0.5, true),
        entry("Imported", EntryProvenance::imported, 0.5),
        entry("Vendored", EntryProvenance::imported, 0.5, true),
        entry("Exact", EntryProvenance::learned, 1.0),
    };
    // This test is about membership, so both sides are sorted and the ranking does not matter.
    auto sorted = [](std::vector<std::string> terms) {
        std::sort(terms.begin(), terms.end());
        return terms;
    };
    // With the floor at 0 just the suppressed entry is gone, although it is manual: suppression
    // outranks provenance.
    EXPECT_EQ(sorted(select(entries, 0.0, {}, suppression).terms),
              sorted({"Manual", "Learned", "Pinned", "Imported", "Vendored", "Exact"}));
    // The floor is inclusive, as "Exact" at 1.0 stays. "Manual" at 0.1 and the two pinned entries
    // at 0.5 are exempt, while "Learned" and "Imported" at 0.5 drop out.
    EXPECT_EQ(sorted(select(entries, 1.0, {}, suppression).terms), sorted({"Manual", "Pinned", "Vendored", "Exact"}));
}

TEST(SonioxContextSelectorTest, EdgeTruncatedLearnedEntriesStayOut) {
    auto clipped = entry("Kuber", EntryProvenance::learned, 5);
    clipped.confusions = std::vector<DictionaryEntry::Confusion>{testing::confusion("Kubernetes", 3, t0)};
    // Confirms that the fixture is in the quarantined state; otherwise an empty selection below
    // could have some other cause.
    ASSERT_TRUE(clipped.isEdgeTruncationQuarantinedEntry());
    auto pinned = clipped;
    // A pin overrides the quarantine, with everything else about the entry unchanged.
    pinned.pinnedReplacement = true;
    EXPECT_TRUE(select({clipped}).terms.empty());
    EXPECT_EQ(select({pinned}).terms, std::vector<std::string>{"Kuber"});
}

TEST(SonioxContextSelectorTest, SanitizedTermBoundaries) {
    const std::string exact(120, 'x');
    struct Case {
        std::string canonical;
        std::optional<std::string> term;
    };
    // Whitespace is trimmed before the other checks, so 120 characters between two blanks still
    // fit, while a tab or newline inside the term refuses it. 121 characters are refused, not cut
    // short.
    for (const auto& c : std::vector<Case>{{"  Kubernetes\t ", "Kubernetes"},
                                           {"   ", std::nullopt},
                                           {"kube\tctl", std::nullopt},
                                           {"kube\nctl", std::nullopt},
                                           {exact, exact},
                                           {exact + "y", std::nullopt},
                                           {" " + exact + " ", exact},
                                           {"Ünïcödé", "Ünïcödé"}})
        EXPECT_EQ(Selector::sanitizedTerm(c.canonical), c.term) << c.canonical;
}

TEST(SonioxContextSelectorTest, SanitizedTermRefusesExactlyWhatPythonCallsControlFormatOrSeparator) {
    testsupport::TemporaryDirectory folder;
    const auto out = folder.path() / "categories.json";
    const auto checked = testing::runSonioxChecker({"categories", out.string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const auto categories = parseJson(testing::readText(out));
    // An empty or stunted table would let the loop below pass without testing much.
    ASSERT_GE(categories.size(), 10u);
    for (const auto& [scalar, category] : categories.items()) {
        const auto cp = char32_t(std::stoul(scalar));
        // The character sits between two letters, so trimming at the ends cannot remove it before
        // the check sees it.
        const std::string text = "a" + Text::fromCodePoint(cp) + "b";
        const auto name = category.get<std::string>();
        // Zs is left out on purpose: ordinary spaces belong to that category and are allowed
        // inside a term.
        const bool refused = name == "Cc" || name == "Cf" || name == "Zl" || name == "Zp";
        EXPECT_EQ(!Selector::sanitizedTerm(text).has_value(), refused) << "U+" << std::hex << std::uint32_t(cp) << " " << name;
    }
}

TEST(SonioxContextSelectorTest, SerializedTermCost) {
    // The cost is the JSON-escaped UTF-8 length plus 3. Here 8 bytes and 2 escaping backslashes
    // give 10 + 3 = 13; "€" is 3 bytes and costs 6.
    EXPECT_EQ(Selector::serializedTermCost("ab\"cd\"ef"), 13);
    EXPECT_EQ(Selector::serializedTermCost("kube"), 7);
    EXPECT_EQ(Selector::serializedTermCost("€"), 6);
    EXPECT_EQ(Selector::serializedTermCost("a\\b"), 7);
    EXPECT_EQ(Selector::serializedTermCost(""), 3);
}

TEST(SonioxContextSelectorTest, PhoneticKeyJoinsPrimaryCodes) {
    // Each word adds its own code, joined by a hyphen. A word without letters, such as "42",
    // empties the whole key rather than being left out, so "Smith 42" never groups with "Smith".
    EXPECT_EQ(Selector::phoneticKey("Smith Jones"), "SM0-JNS");
    EXPECT_EQ(Selector::phoneticKey("R2 D2"), "R-T");
    EXPECT_EQ(Selector::phoneticKey("Smith 42"), "");
    EXPECT_EQ(Selector::phoneticKey("--"), "");
}

const std::vector<std::string> homophones = {"Kate", "Cate", "Kait", "Cait", "Kaite", "Caite", "Kayte"};

TEST(SonioxContextSelectorTest, SixHomophonesAttachTogetherSevenDisableTheSelection) {
    // Guards the fixture: if one spelling had another key, the groups of six and seven below would
    // not have the size their test relies on.
    for (const auto& word : homophones) ASSERT_EQ(Selector::phoneticKey(word), "KT") << word;
    std::vector<DictionaryEntry> six;
    for (std::size_t i = 0; i < 6; ++i) six.push_back(manual(homophones[i], 2));
    six.push_back(manual("Grafana", 1));
    const auto attached = select(six);
    EXPECT_EQ(attached.terms.size(), 7u);
    EXPECT_EQ(attached.terms.back(), "Grafana");
    auto seven = six;
    // The seventh spelling has the lowest score, yet it is not simply left out. A group of more
    // than six cancels the whole selection, and the unrelated "Grafana" goes with it.
    seven.push_back(manual(homophones[6], 0.5));
    EXPECT_EQ(select(seven), SonioxContextSelection::none());
}

TEST(SonioxContextSelectorTest, SkipTermsApplyToSingleCandidatesOnly) {
    // "Kate" and "Cate" form a group, so skipping "Cate" has no effect and both attach; "Grafana"
    // stands alone and is skipped.
    const auto pair = select({manual("Kate", 2), manual("Cate", 1), manual("Grafana")}, 0, {"Cate", "Grafana"});
    EXPECT_EQ(pair.terms, (std::vector<std::string>{"Kate", "Cate"}));
    // Without "Kate" beside it, "Cate" is a single candidate, and the skip set now applies.
    const auto single = select({manual("Cate"), manual("Grafana ")}, 0, {"Cate", "Grafana"});
    // The skip set is compared with the canonical form as written: "Grafana " is not "Grafana".
    EXPECT_EQ(single.terms, std::vector<std::string>{"Grafana"});
}

TEST(SonioxContextSelectorTest, CountBudgetRefusesUnitsThatWouldPassIt) {
    std::vector<DictionaryEntry> entries;
    // The scores fall with the index, which fixes the order: 510 numbers, then the homophone group
    // at 1, then five more numbers below 0.5. The group would bring the count to 513, so it is
    // refused whole; numbers 510 and 511 then fill the last two of 512 places.
    for (int i = 0; i < 510; ++i) entries.push_back(manual(number(i), 1000 - i * 0.001));
    for (int i = 0; i < 3; ++i) entries.push_back(manual(homophones[std::size_t(i)], 1));
    for (int i = 510; i < 515; ++i) entries.push_back(manual(number(i), 0.5 - i * 0.0001));
    const auto selection = select(entries);
    EXPECT_EQ(selection.terms.size(), 512u);
    EXPECT_EQ(std::count(selection.terms.begin(), selection.terms.end(), "Kate"), 0);
    EXPECT_EQ(selection.terms[510], number(510));
    EXPECT_EQ(selection.terms[511], number(511));
    EXPECT_TRUE(selection.identity.budgetTruncated);
    EXPECT_EQ(selection.identity.attachedCount, 512);
}

TEST(SonioxContextSelectorTest, ByteBudgetRefusesALargeUnitAndTakesALaterSmallOne) {
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < 130; ++i) entries.push_back(manual(number(i, 120), 100 - i * 0.01)); // 130 × 123 = 15990
    // The next 123 bytes would make 16,113 and are refused, but the walk goes on, and "7" with its
    // 4 bytes still fits at 15,994.
    entries.push_back(manual(number(130, 120), 50));
    entries.push_back(manual("7", 10));
    const auto selection = select(entries);
    EXPECT_EQ(selection.terms.size(), 131u);
    EXPECT_EQ(selection.terms.back(), "7");
    EXPECT_EQ(selection.identity.utf8Bytes, 15990 + 4);
    EXPECT_TRUE(selection.identity.budgetTruncated);
}

TEST(SonioxContextSelectorTest, TiesFallBackToNormalizedFormThenBytesThenIdentifier) {
    const std::vector<DictionaryEntry> entries = {
        entry("beta", EntryProvenance::learned, 1),
        entry("Alpha", EntryProvenance::learned, 1),
        entry("al-pha", EntryProvenance::learned, 1),
        entry("al-pha", EntryProvenance::learned, 1, false, EntryID{"term:al-pha#2"}),
    };
    const auto terms = select(entries).terms;
    // "al-pha" × 2, "Alpha" are homophones (ALF) and attach as one group in sorted order.
    EXPECT_EQ(terms, (std::vector<std::string>{"Alpha", "al-pha", "al-pha", "beta"}));
    // Confirmations are weighed before the name, so one is enough to move "beta" ahead of the
    // "Alpha" group; a later sighting does the same below.
    auto higher = entries;
    higher[0].confirmations = 1;
    EXPECT_EQ(select(higher).terms.front(), "beta");
    auto later = entries;
    later[0].lastSeenAt = daysAfter(t0, 1);
    EXPECT_EQ(select(later).terms.front(), "beta");
}

TEST(SonioxContextSelectorTest, ResultDoesNotDependOnEntryOrder) {
    // A fixed seed keeps the shuffles repeatable, so a failing round can be run again.
    std::mt19937 random(23);
    std::vector<DictionaryEntry> entries;
    const std::vector<std::string> words = {"Kate", "Cate", "Kait", "Grafana", "Kubernetes", "kubectl", "Zoë",
                                            "O'Brien", "obrien", "Smith", "Smyth", "GPT-4o", "R2 D2"};
    // The moduli differ, so provenance, score, pin, confirmations and time mix in many
    // combinations. After the first 13 entries a number is added to the word, which empties its
    // phonetic key; otherwise the homophone groups would grow past six and cancel the selection.
    for (std::size_t i = 0; i < 300; ++i) {
        const auto provenance = allEntryProvenances[i % 3];
        auto e = entry(words[i % words.size()] + (i < words.size() ? "" : " " + number(int(i))), provenance,
                       double(i % 5) * 0.25, i % 7 == 0, EntryID{"id:" + std::to_string(i)});
        e.confirmations = std::int64_t(i % 4);
        e.lastSeenAt = daysAfter(t0, double(i % 3));
        entries.push_back(e);
    }
    const auto reference = select(entries, 0.25, {"Grafana"});
    // Comparing one empty selection with another would prove nothing about order.
    ASSERT_FALSE(reference.terms.empty());
    for (int round = 0; round < 20; ++round) {
        std::shuffle(entries.begin(), entries.end(), random);
        ASSERT_EQ(select(entries, 0.25, {"Grafana"}), reference) << round;
    }
}

TEST(SonioxFirstStreamContextTest, JsonWritesAllKeysAndReadsMissingOnesAsZero) {
    SonioxFirstStreamContext context{SonioxFirstStreamContextMode::dictionaryTermsV2, 5, 3, 40, true, "00ff"};
    const Json json = context;
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(json["mode"], "dictionary_terms_v2");
    EXPECT_EQ(json.get<SonioxFirstStreamContext>(), context);
    // An unknown mode name reads as none instead of failing, and the absent keys become zero,
    // false or empty.
    const auto onlyMode = Json::parse(R"({"mode":"dictionary_terms_v3"})").get<SonioxFirstStreamContext>();
    EXPECT_EQ(onlyMode, (SonioxFirstStreamContext{SonioxFirstStreamContextMode::none, 0, 0, 0, false, ""}));
    EXPECT_EQ(Json::parse(R"({"mode":null,"selectorVersion":null})").get<SonioxFirstStreamContext>().selectorVersion, 0);
    // Null counts as absent, but a value of the wrong type is an error: the string "3" is not
    // converted to a number.
    EXPECT_THROW(Json::parse(R"({"attachedCount":"3"})").get<SonioxFirstStreamContext>(), ScrivetError);
}

} // namespace
} // namespace scrivet
