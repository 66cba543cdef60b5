/*
 * Pins the decisions made when a take is recovered: what to do before a claim, how to act on the
 * answer to one, which stored text to deliver and which language applies. Most checks are tables
 * whose rows pass everything the function needs as arguments, so rows share no state and their
 * order does not matter. The text forms of the decision enums are pinned as well, in both
 * directions.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace SonioxRecoveryGate;
using D = SonioxTerminalDisposition;
using Text = std::optional<std::string>;

// In the rows that set it, the corrupt flag overrides the other inputs: an unattempted take turns
// from replay to claimFirst, and userCancelled turns from park to claimFirst. Otherwise a terminal
// disposition decides before the attempted flag does, so fellBackToGroq replays even though the
// take was attempted. The flag chooses between claimFirst and replay only when there is no
// disposition.
TEST(SonioxRecoveryGateTest, PreClaimRows) {
    struct Case {
        bool attempted;
        std::optional<D> terminal;
        bool corrupt;
        Decision expected;
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, false, Decision::claimFirst},
        {false, std::nullopt, false, Decision::replay},
        {false, std::nullopt, true, Decision::claimFirst},
        {true, D::userCancelled, true, Decision::claimFirst},
        {true, D::fellBackToGroq, false, Decision::replay},
        {false, D::routedToGroqBatch, false, Decision::replay},
        {true, D::userCancelled, false, Decision::park},
        {true, D::finalizedSoniox, false, Decision::claimFirst},
        {false, D::streaming, false, Decision::claimFirst},
        {true, D::deferredToRecovery, false, Decision::claimFirst},
        {true, D::lostRace, false, Decision::claimFirst},
        {true, D::sonioxAlreadyComplete, false, Decision::claimFirst},
        {true, D::admittedCompleted, false, Decision::claimFirst},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preClaim(c.attempted, c.terminal, c.corrupt), c.expected)
            << c.attempted << " " << (c.terminal ? toRaw(*c.terminal) : "none") << " " << c.corrupt;
}

// The same answer is read in two ways, depending on which path attemptedPath picked.
// completeFirstResolution is not told about a sidecar, so its expected value must be equal in rows
// that differ only in hasSidecar.
TEST(SonioxRecoveryGateTest, ResolutionRows) {
    EXPECT_EQ(attemptedPath(true), AttemptedPath::completeFirst);
    EXPECT_EQ(attemptedPath(false), AttemptedPath::claimFirst);
    struct Case {
        Text answer;
        bool hasSidecar;
        Resolution claim;
        Resolution completeFirst;
    };
    // The paths part in two places. "completed" without a sidecar parks after a claim but is still
    // deliverSidecar on the complete-first path, and "soniox_result_pending" with a sidecar is
    // resolved again only after a claim. A missing answer and an unknown one both park, so neither
    // can trigger a replay.
    const std::vector<Case> cases = {
        {std::nullopt, true, Resolution::park, Resolution::park},
        {"groq_fallback_claimed", false, Resolution::replay, Resolution::replay},
        {"missing", true, Resolution::replay, Resolution::replay},
        {"completed", false, Resolution::park, Resolution::deliverSidecar},
        {"completed", true, Resolution::deliverSidecar, Resolution::deliverSidecar},
        {"soniox_result_pending", true, Resolution::reResolveThenDeliver, Resolution::park},
        {"soniox_result_pending", false, Resolution::park, Resolution::park},
        {"something_else", true, Resolution::park, Resolution::park},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claimResolution(c.answer, c.hasSidecar), c.claim) << c.answer.value_or("-") << c.hasSidecar;
        EXPECT_EQ(completeFirstResolution(c.answer), c.completeFirst) << c.answer.value_or("-");
    }
}

TEST(SonioxRecoveryGateTest, DeliveryTextRows) {
    const std::string floorText = "first stream text";
    const std::string contextualText = "contextual text";
    const auto floorPrint = SonioxFingerprint::hex(floorText);
    const auto contextualPrint = SonioxFingerprint::hex(contextualText);
    const std::string contextualName(SonioxSidecarName::contextual), floorName(SonioxSidecarName::floor);
    struct Case {
        const char* name;
        Text floor, contextual, fingerprint, sidecar;
        Text expected;
    };
    // A fingerprint outranks the sidecar name: floorPrint selects the floor text although the
    // contextual sidecar is named, and a fingerprint that matches neither text yields nothing
    // although both are stored. Without a fingerprint the named text is taken, then the other one
    // if the named one is absent. Blank text counts as absent, even when its own fingerprint
    // matches.
    const std::vector<Case> cases = {
        {"fingerprint matches neither", floorText, contextualText, std::string("0000000000000000"), contextualName,
         std::nullopt},
        {"fingerprint matches floor", floorText, contextualText, floorPrint, contextualName, floorText},
        {"fingerprint matches contextual", floorText, contextualText, contextualPrint, floorName, contextualText},
        {"identical texts give the contextual one", floorText, floorText, floorPrint, std::nullopt, floorText},
        {"no fingerprint, floor named", floorText, contextualText, std::nullopt, floorName, floorText},
        {"no fingerprint, contextual named", floorText, contextualText, std::nullopt, contextualName, contextualText},
        {"no fingerprint, only contextual", std::nullopt, contextualText, std::nullopt, floorName, contextualText},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, contextualName, std::nullopt},
        {"blank floor is absent", std::string(" \n"), std::nullopt, std::nullopt, floorName, std::nullopt},
        {"blank contextual falls to floor", floorText, std::string(""), std::nullopt, contextualName, floorText},
        {"blank floor matching its fingerprint", std::string(""), std::nullopt, SonioxFingerprint::hex(""), floorName,
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(deliveryText(c.floor, c.contextual, c.fingerprint, c.sidecar), c.expected) << c.name;
    EXPECT_FALSE(isUsableSidecarText(std::string("\t")));
    EXPECT_TRUE(isUsableSidecarText(std::string("a")));
}

TEST(SonioxRecoveryGateTest, EffectiveLanguageAndRawForms) {
    // An explicit language wins even when it is empty. Without one, a list of exactly one language
    // supplies it, while two or none give "en".
    EXPECT_EQ(effectiveLanguage(std::nullopt, {"de", "fr"}), "en");
    EXPECT_EQ(effectiveLanguage(std::nullopt, {"de"}), "de");
    EXPECT_EQ(effectiveLanguage(std::nullopt, {}), "en");
    EXPECT_EQ(effectiveLanguage(std::string(""), {"de"}), "");
    EXPECT_EQ(effectiveLanguage(std::string("fr"), {"de"}), "fr");
    EXPECT_EQ(toRaw(Decision::claimFirst), "claim_first");
    EXPECT_EQ(toRaw(Resolution::reResolveThenDeliver), "re_resolve_then_deliver");
    EXPECT_EQ(toRaw(AttemptedPath::completeFirst), "complete_first");
    EXPECT_EQ(fromRaw<Resolution>("deliver_sidecar"), Resolution::deliverSidecar);
    EXPECT_EQ(fromRaw<Decision>("park"), Decision::park);
    // Only the snake_case form is accepted; the enumerator's own spelling gives no value.
    EXPECT_FALSE(fromRaw<AttemptedPath>("claimFirst"));
}

} // namespace
} // namespace scrivet
