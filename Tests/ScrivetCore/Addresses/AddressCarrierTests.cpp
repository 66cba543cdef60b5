/*
 * Follows an e-mail address from the transcript in which it is heard to the second transcript that
 * has to contain it. Text is cut into tokens, one address span is detected in them, an enrolled
 * address is selected for the span by phonetic distance, a term list is built around the chosen
 * address, and a new transcript is accepted or refused. Where a selection case depends on a
 * distance, that distance is asserted first, so a change in the metric fails there and not in the
 * selection.
 */
#include "ScrivetCore/Addresses/AddressCarrier.hpp"

#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using ::testing::ElementsAre;
namespace AC = AddressCarrier;
using Branch = AC::Selection::Branch;

std::optional<AC::Span> detect(std::string_view text) { return AC::detectAddressSpan(AC::addressTokens(text)); }

// A canonical that does not parse throws from value() and ends the test. All cases here leave the
// confirmations at 0, so they never decide a selection.
AC::EnrolledEmail enrolled(const std::string& canonical, std::int64_t confirmations = 0) {
    return AC::EnrolledEmail{canonical, AC::parseEnrolledEmail(canonical).value(), confirmations};
}

double npd(std::string_view a, std::string_view b) { return TermDistance::normalizedPhoneticDistance(a, b); }

TEST(AddressCarrierTest, TokensCloseUpASpacedAtSign) {
    EXPECT_THAT(AC::addressTokens("mail blue.fox @ lake.zz\tnow"), ElementsAre("mail", "blue.fox@lake.zz", "now"));
    // An at sign is joined to both neighbours only when it stands alone. Here it already belongs
    // to the second word, so two tokens remain, and closing that gap is left to the detection.
    EXPECT_THAT(AC::addressTokens("blue.fox @lake.zz"), ElementsAre("blue.fox", "@lake.zz"));
    EXPECT_THAT(AC::addressTokens("blue \u0301dot\u00A0fox"), ElementsAre("blue", "dot", "fox"));
    EXPECT_EQ(AC::trimEdgePunctuation("(dot),"), "dot");
    EXPECT_EQ(AC::trimEdgePunctuation("@"), "");
    EXPECT_EQ(toRaw(Branch::rescue), "rescue");
    EXPECT_EQ(fromRaw<Branch>("primary"), Branch::primary);
    EXPECT_FALSE(fromRaw<Branch>("Primary"));
}

TEST(AddressCarrierTest, DetectsOneAddressWrittenOrSpelledOut) {
    const auto span = detect("reach me at blue dot fox at lake dot zz");
    ASSERT_TRUE(span);
    // The tokens keep the spoken separator "dot", the components drop it, and the joined form runs
    // the components together.
    EXPECT_THAT(span->localTokens, ElementsAre("blue", "dot", "fox"));
    EXPECT_THAT(span->localComponents, ElementsAre("blue", "fox"));
    EXPECT_EQ(span->joinedLocal, "bluefox");
    EXPECT_THAT(span->domainLabels, ElementsAre("lake", "zz"));
    EXPECT_EQ(span->domain, "lake.zz");
    EXPECT_FALSE(span->hasExplicitCue);

    // One bare component is enough only because of the cue: "fox at lake dot zz" without "my email
    // is" is refused below.
    const auto cued = detect("my email is fox at lake dot zz");
    ASSERT_TRUE(cued);
    EXPECT_TRUE(cued->hasExplicitCue);
    EXPECT_THAT(cued->localComponents, ElementsAre("fox"));

    const auto written = detect("blue.fox @ Lake.ZZ, thanks");
    ASSERT_TRUE(written);
    EXPECT_THAT(written->localComponents, ElementsAre("blue", "fox"));
    EXPECT_EQ(written->domain, "lake.zz");

    EXPECT_THAT(detect("blue dot fox@ lake dot co dot zz")->domainLabels, ElementsAre("lake", "co", "zz"));
    EXPECT_THAT(detect("blue dot fox @lake.zz")->localTokens, ElementsAre("blue", "dot", "fox"));
    EXPECT_THAT(detect("fox+news@lake.zz")->localComponents, ElementsAre("fox", "news"));
    // The underscore stands in for a cue. The last label may have 2 to 24 letters: these two lines
    // take both ends, and the list below refuses 1 letter, 25 letters and a digit.
    EXPECT_TRUE(detect("blue_fox at lake dot zz"));
    EXPECT_TRUE(detect("blue_fox at lake dot " + std::string(24, 'z')));

    const std::string none[] = {
        "fox at lake dot zz",                          // no separator, underscore or cue
        "blue.fox at lake dot zz",                     // a written local part needs a cue when "at" is spoken
        "email: fox at lake dot zz",                   // a cue word with punctuation is no cue
        "a@lake.zz and b@lake.zz",                     // two addresses
        "blue.fox@lake.zz or blue dot fox at lake dot zz", // one address found twice
        "blue_fox at lake dot z", "blue_fox at lake dot " + std::string(25, 'z'), "blue_fox at lake dot z2",
        "blue_fox at lake period zz", "",
    };
    for (const auto& text : none) EXPECT_FALSE(detect(text)) << text;
}

// The spoken "at" is the word trimmed of edge punctuation and lower-cased, whatever surrounds it;
// a word that only holds the letters is none.
TEST(AddressCarrierTest, SpokenAtIsTheTrimmedWordOnly) {
    // Trimming and comparing work on whole characters. U+0600 joins the x after it into one
    // character that is trimmed as an edge, leaving "at", while a combining mark on the a or the t
    // makes another letter and the word no longer matches.
    const struct {
        const char* at;
        bool spoken;
    } cases[] = {
        {"at", true},         {"AT", true},           {"aT,", true},         {"(at)", true},
        {"\u201Cat\u201D", true}, {"at\u0301", false}, {"\u0600xat", true},  {"that", false},
        {"a-t", false},       {"a.t", false},         {"ata", false},        {"at2", false},
        {"\u00E0t", false},   {"a\u0301t", false},    {"\u00E9at", false},   {"-at-", true},
    };
    for (const auto& c : cases) {
        // The cue and the underscore already satisfy the other conditions, so the result depends
        // on the tested word alone.
        const std::string text = std::string("my email is blue_fox ") + c.at + " lake dot zz";
        EXPECT_EQ(detect(text).has_value(), c.spoken) << c.at;
    }
}

TEST(AddressCarrierTest, ParsesEnrolledAddresses) {
    const auto parsed = AC::parseEnrolledEmail("Blue.Fox@Lake.ZZ");
    ASSERT_TRUE(parsed);
    EXPECT_THAT(parsed->localComponents, ElementsAre("blue", "fox"));
    EXPECT_EQ(parsed->joinedLocal, "bluefox");
    EXPECT_THAT(parsed->domainLabels, ElementsAre("lake", "zz"));
    EXPECT_EQ(parsed->domain, "lake.zz");
    EXPECT_THAT(AC::parseEnrolledEmail("fox+news@lake.zz")->localComponents, ElementsAre("fox", "news"));
    // In order: two at signs, an empty local part, a local part that is only a separator word, a
    // domain of one label, a digit in the last label, and an empty label.
    for (const char* bad : {"a@b@lake.zz", "@lake.zz", "dot@lake.zz", "fox@lake", "fox@lake.z9", "fox@lake..zz"})
        EXPECT_FALSE(AC::parseEnrolledEmail(bad)) << bad;
}

TEST(AddressCarrierTest, PrimarySelectionNeedsAClearLead) {
    const auto span = detect("blue underscore fox at lake dot zz").value();
    const auto exact = enrolled("blue_fox@lake.zz");
    const auto far = enrolled("red.owl@harbor.zz");
    EXPECT_EQ(AC::selectCandidate(span, {far, exact}),
              (AC::Selection{"blue_fox@lake.zz", {"blue", "fox"}, "lake.zz", Branch::primary}));

    // A second eligible address within 0.08 of the composite: no selection.
    const auto rival = enrolled("blue.fox@lake.zy");
    // The joined local parts are equal, so the two composites differ only by the domain distance,
    // which weighs 0.4.
    ASSERT_LT(0.4 * npd("lake.zz", "lake.zy"), 0.08);
    EXPECT_FALSE(AC::selectCandidate(span, {exact, rival}));

    // One eligible address is selected whatever its composite.
    const auto near = enrolled("blue.fax@lake.zz");
    ASSERT_GT(npd("bluefox", "bluefax"), 0.0);
    EXPECT_EQ(AC::selectCandidate(span, {near, far})->canonical, "blue.fax@lake.zz");

    EXPECT_FALSE(AC::selectCandidate(span, {}));
}

TEST(AddressCarrierTest, RescueNeedsACueOneFittingDomainAndALead) {
    // The spoken local part has two components, the enrolled one: never eligible for the primary branch.
    const auto cued = detect("my email is blue dot fox at lake dot zz").value();
    ASSERT_TRUE(cued.hasExplicitCue);
    const auto single = enrolled("bluefix@lake.zz");
    const auto other = enrolled("red.owl@harbor.zz");
    // 0.75 is the largest local distance a rescue accepts; "quartermaster" below lies beyond it on
    // the same domain.
    ASSERT_LE(npd("bluefox", "bluefix"), 0.75);
    // The address on the other domain does not stand in the way, since only addresses on the
    // fitting domain compete for the rescue.
    EXPECT_EQ(AC::selectCandidate(cued, {single, other}),
              (AC::Selection{"bluefix@lake.zz", {"bluefix"}, "lake.zz", Branch::rescue}));

    const auto uncued = detect("blue dot fox at lake dot zz").value();
    ASSERT_FALSE(uncued.hasExplicitCue);
    EXPECT_FALSE(AC::selectCandidate(uncued, {single, other}));

    const auto distant = enrolled("quartermaster@lake.zz");
    ASSERT_GT(npd("bluefox", "quartermaster"), 0.75);
    EXPECT_FALSE(AC::selectCandidate(cued, {distant, other}));
    // Two addresses on the fitting domain: no rescue.
    EXPECT_FALSE(AC::selectCandidate(cued, {single, enrolled("bluefax@lake.zz")}));
}

TEST(AddressCarrierTest, CarrierDropsFragmentsThenSpeculativeTerms) {
    const std::vector<std::string> existing{"Blue", "Ant", "Bee", "Cat", "Dog", "Elk", "Gnu"};
    // "Blue" goes as a piece of the address. The six terms left and the address are one too many
    // for six places, so the speculative "cat" gives way, matched without regard to case.
    EXPECT_THAT(AC::composeCarrier(existing, "blue.fox@lake.zz", {"cat"}),
                ElementsAre("blue.fox@lake.zz", "Ant", "Bee", "Dog", "Elk", "Gnu"));
    // With no speculative term to give up, the first remaining term, "Ant", is dropped instead.
    EXPECT_THAT(AC::composeCarrier(existing, "blue.fox@lake.zz", {}),
                ElementsAre("blue.fox@lake.zz", "Bee", "Cat", "Dog", "Elk", "Gnu"));
    // The joined form "BlueFox" and the component "Fox" count as pieces, but the whole address
    // does not, so it stays in its old place as well as in front.
    EXPECT_THAT(AC::composeCarrier({"BlueFox", "Fox", "Owl", "blue.fox@lake.zz"}, "blue.fox@lake.zz", {}),
                ElementsAre("blue.fox@lake.zz", "Owl", "blue.fox@lake.zz"));
    EXPECT_THAT(AC::composeCarrier({"Blue"}, "not an address", {}), ElementsAre("not an address", "Blue"));
}

TEST(AddressCarrierTest, AcceptsARePassThatLandsTheAddressExactlyOnce) {
    // The third text lands the address twice, once written and once spoken. The last lands it once
    // and is still refused for the words that lead up to it.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"Write to blue.fox@lake.zz today.", true},
        {"write to blue dot fox at lake dot zz", true},
        {"blue.fox@lake.zz, or blue dot fox at lake dot zz", false},
        {"write to red.owl@lake.zz", false},
        {"The transcript May Mention blue.fox@lake.zz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AC::acceptance(c.text, "Blue.Fox@lake.zz"), c.expected) << c.text;
    EXPECT_FALSE(AC::acceptance("blue.fox@lake.zz", "not an address"));
    // The word "blue" in front is not tied to "fox" by a separator, so the landing for the shorter
    // local part "fox" still counts.
    EXPECT_EQ(AC::countLandings(Tokenizer::words("blue fox at lake dot zz"), "fox", "lake.zz"), 1);
}

} // namespace
} // namespace scrivet
