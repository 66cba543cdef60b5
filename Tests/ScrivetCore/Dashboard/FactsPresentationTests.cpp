/*
 * Checks how stored facts are made ready for display and for saving: grouping and ordering, badges
 * and tooltips, removal of the "spelling unconfirmed" marker, and short dates. Text order and
 * month names depend on ICU's default locale, which is shared by the whole process. The fixture
 * therefore sets it to en_US before a test and puts the earlier one back afterwards. Expected
 * orders are compared through fact IDs, so a failure names the facts that moved.
 */
#include "ScrivetCore/Dashboard/FactsPresentation.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using FactsPresentation::UserFact;

UserFact fact(std::string id, std::string status, std::string category, std::string text, std::int64_t confidence = 1) {
    UserFact f;
    f.id = std::move(id);
    f.status = std::move(status);
    f.category = std::move(category);
    f.fact = std::move(text);
    f.confidence = confidence;
    return f;
}

// The user's locale for the duration of a test.
class FactsPresentationTest : public ::testing::Test {
protected:
    void SetUp() override { setLocale("en_US"); }
    void TearDown() override { setLocale(saved_.getName()); }
    static void setLocale(const char* name) {
        // ICU functions do nothing when handed a status that already holds an error, so it has to
        // start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }

private:
    // Read while the fixture object is being built, which GoogleTest does before SetUp, so it
    // holds the locale from before the switch to en_US.
    icu::Locale saved_ = icu::Locale::getDefault();
};

std::vector<std::string> ids(const FactsPresentation::Group& group) {
    std::vector<std::string> out;
    for (const auto& f : group.facts) out.push_back(f.id);
    return out;
}

TEST_F(FactsPresentationTest, GroupsInStatusOrderAndSortsByCategoryThenLocaleText) {
    // The input is shuffled against the expected result. "rejected" and the capitalised "Pinned"
    // belong to no group, so "r" and "odd" must appear nowhere in the output.
    const std::vector<UserFact> facts{
        fact("p-new", "pinned", "uncategorized", "Prefers tea"),
        fact("a-other", "active", "other", "Lives in Zürich"),
        fact("a-caps", "active", "Person", "Knows Ana"),
        fact("a-B", "active", "identity", "Büro in Bern"),
        fact("a-a", "active", "identity", "architect by training"),
        fact("a-same1", "active", "term", "Uses Kubernetes"),
        fact("a-same2", "active", "term", "uses kubernetes"),
        fact("r", "rejected", "identity", "Gone"),
        fact("odd", "Pinned", "identity", "Capitalised status"),
        fact("q", "proposed", "project", "Works on Halcyon"),
        fact("p-id", "pinned", "identity", "Name is Åsa"),
    };
    const auto groups = FactsPresentation::groups(facts);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].key, "pinned");
    EXPECT_EQ(groups[0].title, "Added or confirmed by you");
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"p-id", "p-new"}));
    EXPECT_EQ(groups[1].key, "active");
    EXPECT_EQ(groups[1].title, "Learned from your dictations");
    // Category comes first: identity, term, other, then the unrecognised "Person". Were "Person"
    // ranked equal to "other", "Knows Ana" would come before "Lives in Zürich". Within identity,
    // "architect" precedes "Büro" by locale order; plain byte order would put the capital B first.
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"a-a", "a-B", "a-same1", "a-same2", "a-other", "a-caps"}));
    EXPECT_EQ(groups[2].title, "Still confirming \u2014 not used yet");
    EXPECT_EQ(ids(groups[2]), std::vector<std::string>{"q"});

    // Texts equal but for letter case keep their input order.
    const auto swapped = FactsPresentation::groups({facts[6], facts[5]});
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_EQ(ids(swapped[0]), (std::vector<std::string>{"a-same2", "a-same1"}));

    EXPECT_TRUE(FactsPresentation::groups({}).empty());
    // A group without facts is left out, so a list of nothing but rejected facts gives no groups
    // rather than empty ones.
    EXPECT_TRUE(FactsPresentation::groups({fact("r", "rejected", "identity", "x")}).empty());
}

TEST_F(FactsPresentationTest, BadgesAndTooltips) {
    struct Case {
        std::string status;
        std::int64_t confidence;
        FactsPresentation::Badge badge;
    };
    // Confidence matters only for "active", and only from 2 up: 1 and -5 both give the plain
    // label. A status that is neither "pinned" nor "active" falls through to "Confirming", so the
    // capitalised "Pinned" gets a badge here although grouping drops it.
    const Case cases[] = {
        {"pinned", 7, {"Pinned", "pin.fill"}},
        {"active", 1, {"Verified", "checkmark.seal"}},
        {"active", 2, {"Verified \u00D72", "checkmark.seal"}},
        {"active", -5, {"Verified", "checkmark.seal"}},
        {"proposed", 3, {"Confirming", "sparkles"}},
        {"Pinned", 3, {"Confirming", "sparkles"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FactsPresentation::badge(fact("i", c.status, "other", "x", c.confidence)), c.badge);
    EXPECT_EQ(FactsPresentation::verifiedTooltip(1), "Verified against your dictations");
    EXPECT_EQ(FactsPresentation::verifiedTooltip(0), "Verified against your dictations");
    EXPECT_EQ(FactsPresentation::verifiedTooltip(3), "Verified 3 times against your dictations");
    EXPECT_EQ(FactsPresentation::pinnedTooltip, "Pinned \u2014 you added or confirmed this; Velmora will never rewrite it.");
}

TEST_F(FactsPresentationTest, SanitizingTakesOutEveryMarkerAndTidiesWhiteSpace) {
    struct Case {
        std::string text, saved;
    };
    // Markers are found in any letter case and removed until none is left, and an unclosed one is
    // ordinary text. Runs of white space inside become one space, and the no-break space and tab
    // at the ends go, while the single newline after "Ana" stays.
    const Case cases[] = {
        {"Ana  Lima (SPELLING UNCONFIRMED)", "Ana Lima"},
        {"  Ana\n\n Lima", "Ana Lima"},
        {"Ana\n", "Ana\n"},
        {"(spelling unconfirmed)", ""},
        {"((spelling unconfirmed)spelling unconfirmed)", ""}, // the first deletion forms a second marker
        {"Ana (Spelling Unconfirmed) Lima (spelling unconfirmed)", "Ana Lima"},
        {"\u00A0Zoë\t", "Zoë"},
        {"Ana (spelling unconfirmed", "Ana (spelling unconfirmed"},
    };
    for (const auto& c : cases) EXPECT_EQ(FactsPresentation::sanitizedForSave(c.text), c.saved) << c.text;

    using D = FactsPresentation::DisplayText;
    EXPECT_EQ(FactsPresentation::displayText("Ana Lima (spelling unconfirmed)"), (D{"Ana Lima", true}));
    // Taking the marker out would leave nothing to show, so the text stays whole and only the flag
    // reports it.
    EXPECT_EQ(FactsPresentation::displayText("(SPELLING unconfirmed)"), (D{"(SPELLING unconfirmed)", true}));
    // Without a marker the text is returned untouched, double and trailing spaces included, unlike
    // in sanitizedForSave.
    EXPECT_EQ(FactsPresentation::displayText("Ana  Lima "), (D{"Ana  Lima ", false}));
}

TEST_F(FactsPresentationTest, ShortDateReadsTheLeadingDayInTheUsersLocale) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> label;
    };
    // The first ten characters must form a real date with two-digit month and day; a time and
    // offset after them do not matter. "2026-3-5" is too short, "2026-03-5x" has the length but
    // not the digits, and "2026-13-45" has the digits but names no day.
    const Case cases[] = {
        {"2026-03-05", "Mar 5"},
        {"2026-03-05T23:59:59.123+14:00", "Mar 5"},
        {"2026-12-31", "Dec 31"},
        {"2026-3-5", std::nullopt},
        {"abcdefghij", std::nullopt},
        {"2026-13-45", std::nullopt},
        {"2026-03-5x", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FactsPresentation::shortDate(c.text), c.label) << c.text.value_or("none");
    setLocale("de_DE");
    // Only the month name follows the locale. The order stays month then day, where German usage
    // would put the day first.
    EXPECT_EQ(FactsPresentation::shortDate("2026-03-05"), "März 5");
}

} // namespace
} // namespace scrivet
