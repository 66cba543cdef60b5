/*
 * Fixes the exact output of the 64-bit FNV-1a fingerprint and, built on it, the fingerprint and
 * JSON form of a backfill plan. A plan is first joined into one byte string of version, cap, terms
 * and anchors, and that string is hashed. Expected values are written out in full, so a change to
 * the hash, the joined layout or the key names shows up here.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace scrivet {
namespace {

TEST(SonioxFingerprintTest, PublishedFnv1a64Vectors) {
    struct Case {
        std::string text, hex;
    };
    // The empty text hashes no bytes and so returns the algorithm's starting value unchanged.
    for (const auto& c : std::vector<Case>{{"", "cbf29ce484222325"}, {"a", "af63dc4c8601ec8c"}, {"foobar", "85944171f73967e8"}}) {
        EXPECT_EQ(SonioxFingerprint::hex(c.text), c.hex) << c.text;
    }
    EXPECT_EQ(SonioxBackfillPlan::empty().fingerprint(), "a3514b0002107f61");
    // The literal is split because a 0 directly after \x01 would be read as part of the hex
    // escape.
    EXPECT_EQ(SonioxBackfillPlan::empty().fingerprint(), SonioxFingerprint::hex(std::string("v1\x01") + "0"));
}

TEST(SonioxFingerprintTest, BytesCountExactly) {
    // The first two look alike on screen, but one has a single code point for the accented letter
    // and the other an e plus a combining accent. Their hashes must differ, so text isn't
    // normalized first. The zero byte needs its explicit length, or the string would be empty.
    const std::vector<std::string> texts = {"café", "cafe\xcc\x81", "café\n", "Café", std::string("\0", 1), "x"};
    std::set<std::string> seen;
    for (const auto& text : texts) {
        const auto hex = SonioxFingerprint::hex(text);
        EXPECT_EQ(hex.size(), 16u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), texts.size());
}

SonioxBackfillPlan samplePlan() {
    return {{"Quinlan", "Zoë"},
            {{"Quinlan", SonioxBackfillEvidenceClass::dictionaryConfusion, {"quin lan", "quinn"}, std::nullopt, std::nullopt, std::nullopt},
             {"zoe@example.com", SonioxBackfillEvidenceClass::address, {}, "zoe@example.com", "z", "example.com"}},
            -3};
}

TEST(SonioxBackfillPlanTest, FingerprintCoversCapTermsAndAnchorsButNotAddressFields) {
    const auto base = samplePlan();
    // The cap is written with its sign, and an empty surface list still leaves its closing colon.
    // The literal breaks before "a:" because a is a hex digit and would extend the \x01 escape.
    EXPECT_EQ(base.fingerprint(),
              SonioxFingerprint::hex("v1\x01-3\x01t:Quinlan\x01t:Zoë\x01"
                                     "a:dictionaryConfusion:Quinlan:quin lan,quinn\x01"
                                     "a:address:zoe@example.com:"));
    auto domain = base;
    domain.anchors[1].addressDomain = "other.example";
    EXPECT_EQ(domain.fingerprint(), base.fingerprint());

    // Each copy gets one change. The swaps show that the order of terms and of anchors counts, and
    // the cap of 3 against -3 that the sign does.
    std::vector<SonioxBackfillPlan> changed(5, base);
    std::swap(changed[0].terms[0], changed[0].terms[1]);
    changed[1].capUsed = 3;
    changed[2].anchors[0].evidenceClass = SonioxBackfillEvidenceClass::speculative;
    changed[3].anchors[0].referenceSurfaces.pop_back();
    std::swap(changed[4].anchors[0], changed[4].anchors[1]);
    for (const auto& plan : changed) EXPECT_NE(plan.fingerprint(), base.fingerprint());

    SonioxBackfillPlan anchorsOnly{{}, base.anchors, 1};
    // Emptiness depends on the terms: this plan has two anchors and a cap of 1 but still counts as
    // empty.
    EXPECT_TRUE(anchorsOnly.isEmpty());
    EXPECT_FALSE(base.isEmpty());
}

TEST(SonioxBackfillPlanTest, JsonFormRoundTripsAndRefusesBadShapes) {
    const auto plan = samplePlan();
    const Json stored = plan;
    // Keys come out in alphabetical order, and the first anchor's unset address fields are left
    // out.
    EXPECT_EQ(stored.dump(),
              R"({"anchors":[{"canonical":"Quinlan","evidenceClass":"dictionaryConfusion","referenceSurfaces":["quin lan","quinn"]},{"addressCanonical":"zoe@example.com","addressDomain":"example.com","addressLocalSkeleton":"z","canonical":"zoe@example.com","evidenceClass":"address","referenceSurfaces":[]}],"capUsed":-3,"terms":["Quinlan","Zoë"]})");
    EXPECT_EQ(stored.get<SonioxBackfillPlan>(), plan);
    // A null address field reads as absent, and unknown keys are ignored at both levels.
    EXPECT_EQ(Json::parse(R"({"terms":[],"anchors":[{"canonical":"a","evidenceClass":"speculative","referenceSurfaces":[],"addressDomain":null,"extra":1}],"capUsed":0,"x":2})")
                  .get<SonioxBackfillPlan>()
                  .anchors[0]
                  .addressDomain,
              std::nullopt);
    // Missing keys and wrong types are refused, and the evidence class is case-sensitive:
    // "Speculative" fails where "speculative" passes above.
    for (const char* bad : {R"({"terms":[],"anchors":[]})",
                            R"({"terms":[1],"anchors":[],"capUsed":0})",
                            R"({"terms":[],"anchors":[{"canonical":"a","evidenceClass":"Speculative","referenceSurfaces":[]}],"capUsed":0})",
                            R"({"terms":[],"anchors":[{"canonical":"a","evidenceClass":"address"}],"capUsed":0})",
                            R"({"terms":[],"anchors":{},"capUsed":0})"}) {
        EXPECT_THROW((void)Json::parse(bad).get<SonioxBackfillPlan>(), ScrivetError) << bad;
    }
}

} // namespace
} // namespace scrivet
