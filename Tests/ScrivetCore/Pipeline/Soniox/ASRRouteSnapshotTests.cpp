/*
 * Checks that a route snapshot survives being written to JSON and read back, and pins down which
 * departures from the stored form the reader forgives. Writing is compared with an exact string
 * and reading with snapshots built by the two factory functions, so those factories are the
 * yardstick in both directions. A document that cannot be read has to throw ScrivetError rather
 * than yield a half-filled snapshot.
 */
#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

// Counts from the epoch of Date, so 1'800'000'060 seconds is the 2027-01-15T08:01:00Z of the
// stored text below.
Date at(std::int64_t seconds) { return Date{} + std::chrono::seconds(seconds); }

TEST(ASRRouteSnapshotTest, RawValuesAreExact) {
    EXPECT_EQ(fromRaw<ASRRoute>("sonioxRealtime"), ASRRoute::sonioxRealtime);
    // Matching is case-sensitive: one capital letter is enough to give no value.
    EXPECT_EQ(fromRaw<ASRRoute>("GroqBatch"), std::nullopt);
    EXPECT_EQ(allASRRoutes[0], ASRRoute::groqBatch);
    EXPECT_EQ(fromRaw<SonioxFirstStreamContextMode>("dictionary_terms_v2"), SonioxFirstStreamContextMode::dictionaryTermsV2);
    // The stored name has underscores, and the C++ spelling of the enumerator must not be accepted
    // in its place.
    EXPECT_EQ(fromRaw<SonioxFirstStreamContextMode>("dictionaryTermsV2"), std::nullopt);
}

TEST(ASRRouteSnapshotTest, RoundTripsAndLeavesAbsentExpiryOut) {
    const auto realtime = ASRRouteSnapshot::sonioxRealtime(12, "ref-1", at(1'800'000'060), 300.5,
                                                           SonioxFirstStreamContextMode::dictionaryTermsV2);
    const Json stored = realtime;
    // Comparing the whole string fixes key order, number format and date form at once; a renamed
    // key or fractional seconds in the date would fail here.
    EXPECT_EQ(stored.dump(),
              R"({"contextMode":"dictionary_terms_v2","keyExpiry":"2027-01-15T08:01:00Z","maxSessionDuration":300.5,"recoveryEngine":"groq","route":"sonioxRealtime","routeConfigVersion":12,"sessionReferenceId":"ref-1"})");
    EXPECT_EQ(stored.get<ASRRouteSnapshot>(), realtime);
    const Json batch = ASRRouteSnapshot::groqBatch(7);
    // An absent expiry leaves its key out altogether instead of writing null, though the reader
    // below accepts null as well.
    EXPECT_FALSE(batch.contains("keyExpiry"));
    EXPECT_EQ(batch.get<ASRRouteSnapshot>(), ASRRouteSnapshot::groqBatch(7));
}

TEST(ASRRouteSnapshotTest, ReadingIsLenientWhereItMayBe) {
    struct Case {
        std::string json;
        ASRRouteSnapshot expected;
    };
    // The forgiven differences are missing or null optional fields, an unknown key, another
    // recovery engine and an unknown context mode. "Dictionary_terms_v2", with its capital D, is
    // such an unknown mode and reads as none.
    const std::vector<Case> cases = {
        {R"({"route":"groqBatch","routeConfigVersion":7,"sessionReferenceId":"","maxSessionDuration":0})",
         ASRRouteSnapshot::groqBatch(7)},
        {R"({"route":"groqBatch","routeConfigVersion":7,"sessionReferenceId":"","maxSessionDuration":0,"recoveryEngine":"parakeet","keyExpiry":null,"contextMode":null,"x":1})",
         ASRRouteSnapshot::groqBatch(7)},
        {R"({"route":"sonioxRealtime","routeConfigVersion":1,"sessionReferenceId":"r","maxSessionDuration":60,"contextMode":"none"})",
         ASRRouteSnapshot::sonioxRealtime(1, "r", std::nullopt, 60, SonioxFirstStreamContextMode::none)},
        {R"({"route":"sonioxRealtime","routeConfigVersion":1,"sessionReferenceId":"r","maxSessionDuration":60,"contextMode":"Dictionary_terms_v2"})",
         ASRRouteSnapshot::sonioxRealtime(1, "r", std::nullopt, 60, SonioxFirstStreamContextMode::none)},
        {R"({"route":"sonioxRealtime","routeConfigVersion":1,"sessionReferenceId":"r","maxSessionDuration":60,"contextMode":"dictionary_terms_v2","keyExpiry":"2027-01-15T08:01:00Z"})",
         ASRRouteSnapshot::sonioxRealtime(1, "r", at(1'800'000'060), 60, SonioxFirstStreamContextMode::dictionaryTermsV2)},
    };
    for (const auto& c : cases) {
        const auto decoded = Json::parse(c.json).get<ASRRouteSnapshot>();
        EXPECT_EQ(decoded, c.expected) << c.json;
        // The engine is groq whatever the document says, even for the case that names "parakeet".
        EXPECT_EQ(decoded.recoveryEngine, TranscriptionEngine::groq);
    }
    // Required fields may be neither missing nor null nor of the wrong type. An unknown context
    // mode string is forgiven above, but a number in its place throws, as does an expiry that is
    // not a date.
    for (const char* bad : {R"({"route":"GroqBatch","routeConfigVersion":7,"sessionReferenceId":"","maxSessionDuration":0})",
                            R"({"route":"groqBatch","sessionReferenceId":"","maxSessionDuration":0})",
                            R"({"route":"groqBatch","routeConfigVersion":null,"sessionReferenceId":"","maxSessionDuration":0})",
                            R"({"route":"groqBatch","routeConfigVersion":7,"sessionReferenceId":5,"maxSessionDuration":0})",
                            R"({"route":"groqBatch","routeConfigVersion":7,"sessionReferenceId":"","maxSessionDuration":0,"contextMode":3})",
                            R"({"route":"groqBatch","routeConfigVersion":7,"sessionReferenceId":"","maxSessionDuration":0,"keyExpiry":"soon"})",
                            R"([])"}) {
        EXPECT_THROW((void)Json::parse(bad).get<ASRRouteSnapshot>(), ScrivetError) << bad;
    }
}

} // namespace
} // namespace scrivet
