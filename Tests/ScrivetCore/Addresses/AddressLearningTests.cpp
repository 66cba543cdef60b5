/*
 * Checks how e-mail addresses are recognised in dictated text, from small trimming helpers up to
 * decisions about whole edits. A written token is parsed strictly into a canonical form, a local
 * skeleton and lower-case domain labels, while a run of spoken words yields only a skeleton and
 * labels, which makes the two comparable. The later tests build on this to decide whether an edit
 * is an address correction and whether an address was said in the raw transcript.
 */
#include "ScrivetCore/Addresses/AddressLearning.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;
namespace AL = AddressLearning;

std::vector<std::string> words(std::string_view text) { return Text::split(text, " "); }

TEST(AddressLearningTest, TrimsAsciiEdgesAndBuildsSkeletons) {
    EXPECT_EQ(AL::trimEdges("<blue@lake.zz>,"), "blue@lake.zz");
    EXPECT_EQ(AL::trimEdges("\u201Cblue@lake.zz\u201D"), "\u201Cblue@lake.zz\u201D"); // non-ASCII stops trimming
    EXPECT_EQ(AL::trimEdges("..."), "");
    EXPECT_EQ(AL::localSkeleton("Blue.Fox-2"), "bluefox2");
    // Letter case survives here, whereas localSkeleton also lower-cases, so the two are not
    // interchangeable when comparing.
    EXPECT_EQ(AL::stripSeparators("Blue_Fox+2"), "BlueFox2");
    EXPECT_EQ(AL::eventID("T1"), "addr:T1");
}

TEST(AddressLearningTest, ParsesStrictWrittenAddresses) {
    const auto parsed = AL::parseBareAddress("Blue.Fox+2@Lake.ZZ");
    ASSERT_TRUE(parsed);
    // The canonical form keeps the case as written; only the skeleton and the domain labels are
    // lower-cased.
    EXPECT_EQ(parsed->canonical, "Blue.Fox+2@Lake.ZZ");
    EXPECT_EQ(parsed->localSkeleton, "bluefox2");
    EXPECT_THAT(parsed->domainLabels, ElementsAre("lake", "zz"));
    EXPECT_EQ(parsed->domain(), "lake.zz");

    EXPECT_EQ(AL::parseBareAddress("\"blue@lake.zz\"")->canonical, "blue@lake.zz");
    EXPECT_EQ(AL::parseBareAddress("<blue@lake.zz>,")->canonical, "blue@lake.zz");

    // These probe the limits: a separator right before the @, 65 characters in the local part, 64
    // in a label, a hyphen at a label's edge, a top-level label that is too short or holds a
    // digit, and a lone label. The token in curly quotes fails because trimEdges leaves non-ASCII
    // characters in place.
    const std::string refused[] = {
        "blue.@lake.zz", "blue-@lake.zz", "blue_@lake.zz", "blue+@lake.zz",
        std::string(65, 'a') + "@lake.zz", "blue@" + std::string(64, 'a') + ".zz", "blue@-lake.zz", "blue@lake-.zz",
        "blue@lake.z2", "blue@lake.z", "blue@zz", "bl\u00FCe@lake.zz", "\u201Cblue@lake.zz\u201D", "blue@@lake.zz",
        "blue@lake..zz", "@lake.zz",
    };
    for (const auto& token : refused) EXPECT_FALSE(AL::parseBareAddress(token)) << token;
    // 64 characters before the @ and 63 in a label are the longest accepted, one fewer than in the
    // refused tokens.
    EXPECT_TRUE(AL::parseBareAddress(std::string(64, 'a') + "@" + std::string(63, 'b') + ".zz"));
    // Leading symbols of the token are trimmed before parsing; the local rule itself refuses them.
    EXPECT_EQ(AL::parseBareAddress(".blue@lake.zz")->canonical, "blue@lake.zz");
    for (const char* local : {".blue", "_blue", "-blue", "+blue", "blue+"}) EXPECT_FALSE(AL::isStrictLocal(local)) << local;
    EXPECT_TRUE(AL::isStrictLocal("b.l_u-e+2"));
}

TEST(AddressLearningTest, BareAddressesAreDistinctAndAtMostThree) {
    const auto found = AL::bareAddresses("a@x.zz, then B@x.zz and b@X.zz; c@x.zz d@x.zz e@x.zz");
    std::vector<std::string> canonicals;
    for (const auto& address : found) canonicals.push_back(address.canonical);
    EXPECT_THAT(canonicals, ElementsAre("a@x.zz", "B@x.zz", "c@x.zz"));
    EXPECT_TRUE(AL::bareAddresses("no address here").empty());
    // The word splitter removes curly quotes before parsing.
    EXPECT_EQ(AL::bareAddresses("write to \u201Cblue@lake.zz\u201D").size(), 1u);
}

TEST(AddressLearningTest, ReadsSpokenRuns) {
    // The expected local part is a skeleton, so "dot" and "underscore" between the words both lead
    // to "bluefox" and the spoken separator is not kept.
    const AL::SpokenAddress blueFox{"bluefox", {"lake", "zz"}};
    const struct {
        std::vector<std::string> words;
        std::optional<AL::SpokenAddress> expected;
    } cases[] = {
        {words("blue dot fox at lake dot zz"), blueFox},
        {words("blue dot fox at lake.zz"), blueFox},
        {words("Blue Dot Fox At Lake Dot ZZ"), blueFox},
        {words("blue dot fox@lake.zz"), blueFox},
        {words("blue dot fox@ lake dot zz"), blueFox},
        {words("blue underscore fox at mail dot lake dot zz"), AL::SpokenAddress{"bluefox", {"mail", "lake", "zz"}}},
        {words("blue dot fox@lake dot zz"), std::nullopt},  // written domain but more words follow
        {words("blue fox at lake dot zz"), std::nullopt},   // two words without a separator word
        {words("blue dot fox at lake period zz"), std::nullopt},
        {words("blue dot at lake dot zz"), std::nullopt},   // local part ends in a separator word
        {words("blue dot fox at lake dot z2"), std::nullopt},
        {words("a at b at lake dot zz"), std::nullopt},      // no reading of "a at b" as a local part
        {std::vector<std::string>(25, "a"), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AL::parseSpokenRun(c.words), c.expected) << Text::join(c.words, " ");
}

TEST(AddressLearningTest, DomainDistance) {
    EXPECT_THAT(AL::domainDistance({"lake", "zz"}, {"lake", "zz"}), Optional(0.0));
    EXPECT_THAT(AL::domainDistance({"Lake", "ZZ"}, {"lake", "zz"}), Optional(0.0));
    // The top-level label has to match exactly and the label counts have to agree; otherwise there
    // is no distance at all rather than a large one.
    EXPECT_FALSE(AL::domainDistance({"lake", "zz"}, {"lake", "com"}));
    EXPECT_FALSE(AL::domainDistance({"lake", "zz"}, {"lake", "zz", "zz"}));
    EXPECT_FALSE(AL::domainDistance({"zz"}, {"zz"}));
    EXPECT_FALSE(AL::domainDistance({"lake", "z1"}, {"lake", "z1"})); // invalid top-level label
    // A misheard host under the same top-level label is the case the distance exists for: it is
    // above zero but still within the limit.
    const auto near = AL::domainDistance({"gmale", "com"}, {"gmail", "com"});
    ASSERT_TRUE(near);
    EXPECT_GT(*near, 0.0);
    EXPECT_LE(*near, AL::maxNonTLDDomainNPD);
    // Same label count and top-level label, yet the hosts are too far apart, so the limit turns
    // the result into nullopt.
    EXPECT_FALSE(AL::domainDistance({"harbor", "zz"}, {"lake", "zz"}));
}

TEST(AddressLearningTest, CorrectionsFromOneRunEndingInAWrittenAddress) {
    using Run = EditDiffer::Run;
    // Both sides reduce to the skeleton "bluefox" and the labels lake and zz, hence the distance
    // 0.0 in the expected correction.
    const Run spokenToWritten{words("blue dot fox at lake dot zz"), {"blue.fox@lake.zz"}};
    EXPECT_THAT(AL::correction({spokenToWritten}),
                Optional(AL::Correction{0, "blue dot fox at lake dot zz", "blue.fox@lake.zz", 0.0}));
    // Exactly one changed run may carry the correction; even two identical ones are refused.
    EXPECT_FALSE(AL::correction({spokenToWritten, spokenToWritten}));
    EXPECT_FALSE(AL::correction({Run{words("blue dot fox at lake dot zz"), {"blue.fox@lake.zz", "thanks"}}}));
    // "bluefox" against "bluebox": the local skeletons must be equal, and only the domain is given
    // some tolerance.
    EXPECT_FALSE(AL::correction({Run{words("blue dot fox at lake dot zz"), {"blue.box@lake.zz"}}}));
    // A change of letter case only is no correction.
    EXPECT_FALSE(AL::correction({Run{{"Blue.Fox@lake.zz"}, {"blue.fox@lake.zz"}}}));

    // Takes whole texts, so the unchanged words "mail" and "now" around the address must not hide
    // the replacement.
    EXPECT_TRUE(AL::isStructuralAddressReplacement("mail blue dot fox at lake dot zz now", "mail blue.fox@lake.zz now"));
    EXPECT_FALSE(AL::isStructuralAddressReplacement("blue dot fox at lake dot zz", "blue dot fox at lake dot zz!"));
    EXPECT_FALSE(AL::isStructuralAddressReplacement("a b", "c d"));
}

TEST(AddressLearningTest, SpokenEquivalentInTheRawTranscript) {
    EXPECT_EQ(AL::symbolizeSpokenSeparators("blue dot fox at lake dot zz"), "blue.fox@lake.zz");
    EXPECT_THAT(AL::addressRuns("mail (blue.fox@lake.zz), ok"), ElementsAre("blue.fox@lake.zz"));
    // The kind of separator is free, so a spoken "underscore" supports both blue_fox and blue.fox,
    // but some separator must have been said: "blue fox" supports neither. In "my email at blue
    // dot fox at ..." the first "at" belongs to the sentence and must not spoil the match.
    const struct {
        const char* raw;
        const char* address;
        bool expected;
    } cases[] = {
        {"write to blue underscore fox at lake dot zz, thanks", "blue_fox@lake.zz", true},
        {"write to blue underscore fox at lake dot zz, thanks", "blue.fox@lake.zz", true},
        {"blue fox at lake dot zz", "blue_fox@lake.zz", false},
        {"blue fox at lake dot zz", "blue.fox@lake.zz", false},
        {"my email at blue dot fox at lake dot zz", "blue.fox@lake.zz", true},
        {"Send it to Blue.Fox@Lake.ZZ please", "blue.fox@lake.zz", true},
        {"bluefox at lake dot zz", "ox@lake.zz", false}, // an ending that is not a whole local part
        {"anything", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AL::spokenEquivalentInRaw(c.raw, c.address), c.expected) << c.raw;
}

} // namespace
} // namespace scrivet
