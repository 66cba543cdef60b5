/*
 * Pins down how a take's checkpoint is stored: which fields may be absent or unknown, which make
 * reading throw, and what survives a trip through JSON. The sample evidence and chunk plan feed a
 * list of golden records, which is then round-tripped in process and through an external reader.
 * The remaining tests cover the inputs to those records: reducing the full evidence to its stored
 * part, turning a transport state into a terminal disposition, and the validity rules for a chunk
 * plan entry.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"

#include "SonioxChecker.hpp"
#include "Support/EntryFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testing::secondsAfter;
using testing::t0;
using D = SonioxTerminalDisposition;
using Checkpoint = SonioxDurableCheckpoint;

SonioxFinalEvidence finalEvidence() {
    SonioxFinalEvidence e;
    e.text = "Send it to Zoë";
    // Each token goes into both the aggregates and the list so the two agree. The languages are
    // chosen to tie: en and de have two tokens each and fr has one. The token without a fourth
    // value covers an absent optional.
    for (auto token : std::vector<SonioxToken>{{"Send", 0, 200, 0.9, true, "en"},
                                               {" it", 220, 300, 0.8, true, "en"},
                                               {" to", 320, 400, std::nullopt, true, "de"},
                                               {" Zoë", 420, 700, 0.7, true, "de"},
                                               {".", 700, 710, 0.9, true, "fr"}}) {
        e.aggregates.ingest(token);
        e.finalTokens.push_back(token);
    }
    e.finalAudioProcMs = 900;
    e.audioDurationSeconds = 1.25;
    e.admittedLanguages = {"en", "de"};
    return e;
}

DurableChunkPlan plan(bool sealed) {
    DurableChunkPlan p;
    p.recipeVersion = 2;
    // The second entry starts 4000 samples before the first one ends (1,440,000 - 4,000 =
    // 1,436,000), which matches its overlap carry. At 16,000 samples a second that is a quarter of
    // a second.
    p.entries = {{0, 0, 1'440'000, 16000, true, 4000, std::nullopt},
                 {1, 1'436'000, 2'000'000, 16000, false, 4000, std::string("completed")}};
    // The sealed total equals the end of the last entry. An unsealed plan has no total, and its
    // key must then be missing from the JSON.
    if (sealed) p.sealedTotalSamples = 2'000'000;
    return p;
}

// One record per stage of a take: opened, final text stored, finalized, fallen back, cancelled.
std::vector<Checkpoint> goldenRecords() {
    // Later stages are copies with a few changes. The finalized record builds on the stored one
    // and keeps its evidence, while the fallen-back and cancelled ones start again from the opened
    // record and have none.
    Checkpoint opened;
    opened.routeConfigVersion = 12;
    opened.sessionReferenceId = "sess-7";
    opened.keyExpiry = secondsAfter(t0, 60);
    opened.maxSessionDuration = 300;
    opened.firstStreamContext = SonioxFirstStreamContext{SonioxFirstStreamContextMode::dictionaryTermsV2, 5, 2, 23, false,
                                                         "0123456789abcdef"};
    opened.chunkPlan = plan(false);
    auto stored = opened;
    stored.evidence = Checkpoint::Evidence(finalEvidence());
    stored.finalTextSidecar = "final_text.txt";
    auto finalized = stored;
    finalized.terminal = D::finalizedSoniox;
    finalized.chunkPlan = plan(true);
    finalized.contextClassification = "contextual";
    finalized.contextFingerprint = "fedcba9876543210";
    finalized.finalTextSidecar = "contextual_text.txt";
    auto fellBack = opened;
    fellBack.terminal = D::fellBackToGroq;
    fellBack.fallbackReason = SonioxFailure::connectionDropped;
    fellBack.providerErrorType = SonioxProviderErrorType::organizationBalanceExhausted;
    auto cancelled = opened;
    cancelled.terminal = D::userCancelled;
    // Removing these two optionals lets the round trip also cover records that lack them.
    cancelled.firstStreamContext.reset();
    cancelled.keyExpiry.reset();
    // The order matters: other tests pick the fallen-back record by its position, 3.
    return {opened, stored, finalized, fellBack, cancelled};
}

TEST(SonioxDurableCheckpointTest, RouteAloneTakesEveryDefault) {
    // The route is the one required field; everything else falls back to the default.
    const auto read = Json::parse(R"({"route":"sonioxRealtime"})").get<Checkpoint>();
    EXPECT_EQ(read, Checkpoint{});
    EXPECT_EQ(read.schemaVersion, 1);
    EXPECT_EQ(read.contextClassification, "context_free");
    EXPECT_EQ(read.terminal, D::streaming);
    EXPECT_EQ(read.chunkPlan, DurableChunkPlan{});
    // An explicit null counts as absent, so the schema version still comes out as 1.
    const auto nulls = Json::parse(R"({"route":"groqBatch","schemaVersion":null,"terminal":null,"chunkPlan":null,)"
                                   R"("evidence":null,"providerErrorType":null})")
                           .get<Checkpoint>();
    EXPECT_EQ(nulls.route, ASRRoute::groqBatch);
    EXPECT_EQ(nulls.schemaVersion, 1);
}

TEST(SonioxDurableCheckpointTest, LenientFieldsAndFailingOnes) {
    // The extra members are spliced in after the route, so each argument has to begin with a
    // comma.
    auto read = [](const std::string& members) {
        return Json::parse(R"({"route":"sonioxRealtime")" + members + "}").get<Checkpoint>();
    };
    // An unknown terminal reads as streaming and an unrecognized provider error as unknown, so
    // such a record still loads. Provider errors are trimmed first: the raw literal holds a JSON
    // newline escape, which goes along with the spaces, and a blank string gives no value at all.
    EXPECT_EQ(read(R"(,"terminal":"exploded")").terminal, D::streaming);
    EXPECT_EQ(read(R"(,"providerErrorType":"  invalid_request \n")").providerErrorType, SonioxProviderErrorType::invalidRequest);
    EXPECT_EQ(read(R"(,"providerErrorType":"   ")").providerErrorType, std::nullopt);
    EXPECT_EQ(read(R"(,"providerErrorType":"brand_new_error")").providerErrorType, SonioxProviderErrorType::unknown);
    EXPECT_EQ(read(R"(,"schemaVersion":2)").schemaVersion, 2);
    EXPECT_EQ(read(R"(,"unknownKey":{"x":1})"), Checkpoint{});

    // Unlike an unknown terminal, an unknown route or fallback reason refuses the whole record.
    // Numbers aren't converted from strings or booleans, and 9223372036854775808 is one more than
    // a signed 64-bit integer can hold. A fault inside a nested plan, context or evidence object
    // also fails the record.
    const std::vector<std::string> failing = {
        R"({})",
        R"({"route":"carrierPigeon"})",
        R"({"route":7})",
        R"({"route":"sonioxRealtime","fallbackReason":"gremlins"})",
        R"({"route":"sonioxRealtime","routeConfigVersion":"12"})",
        R"({"route":"sonioxRealtime","routeConfigVersion":1e300})",
        R"({"route":"sonioxRealtime","routeConfigVersion":9223372036854775808})",
        R"({"route":"sonioxRealtime","maxSessionDuration":true})",
        R"({"route":"sonioxRealtime","keyExpiry":"tomorrow"})",
        R"({"route":"sonioxRealtime","firstStreamContext":{"attachedCount":"2"}})",
        R"({"route":"sonioxRealtime","chunkPlan":{"entries":[]}})",
        R"({"route":"sonioxRealtime","chunkPlan":{"recipeVersion":2,"entries":[{"sequence":0}]}})",
        R"({"route":"sonioxRealtime","evidence":{"finalTokens":[],"aggregates":{},"admittedLanguages":[]}})",
        R"({"route":"sonioxRealtime","evidence":{"finalTokens":[],"audioDurationSeconds":1,"aggregates":{},)"
        R"("admittedLanguages":[3]}})",
        R"([])",
    };
    // The type is part of the contract: an exception of the JSON library's own type escaping here
    // would fail the test.
    for (const auto& text : failing) EXPECT_THROW(Json::parse(text).get<Checkpoint>(), ScrivetError) << text;
}

TEST(SonioxDurableCheckpointTest, GoldenRecordsRoundTripAndLeaveAbsentOptionalsOut) {
    for (const auto& record : goldenRecords()) {
        const Json json = record;
        // Absent optionals are left out and not written as null. This loop looks at the top-level
        // keys; nested objects aren't searched.
        for (const auto& [key, value] : json.items()) EXPECT_FALSE(value.is_null()) << key;
        EXPECT_EQ(json.contains("keyExpiry"), record.keyExpiry.has_value());
        EXPECT_EQ(json.contains("evidence"), record.evidence.has_value());
        EXPECT_EQ(json.contains("fallbackReason"), record.fallbackReason.has_value());
        EXPECT_EQ(parseJson(dumpJson(json)).get<Checkpoint>(), record) << dumpJson(json);
    }
    const Json fellBack = goldenRecords()[3];
    // These strings are the stored spelling. The provider error uses snake case and the other two
    // camel case, so renaming any of them would change how existing records read.
    EXPECT_EQ(fellBack["providerErrorType"], "organization_balance_exhausted");
    EXPECT_EQ(fellBack["fallbackReason"], "connectionDropped");
    EXPECT_EQ(fellBack["terminal"], "fellBackToGroq");
    EXPECT_EQ(fellBack["chunkPlan"]["entries"][1]["resolution"], "completed");
    EXPECT_FALSE(fellBack["chunkPlan"].contains("sealedTotalSamples"));
}

TEST(SonioxDurableCheckpointTest, FractionalKeyExpiryComesBackWithoutItsFraction) {
    Checkpoint record;
    // Dates are stored in whole seconds, so 1.5 comes back as 1 and the reloaded record no longer
    // equals the one in memory. Equality after a round trip needs a whole-second expiry, such as
    // the 60 in the golden records.
    record.keyExpiry = secondsAfter(t0, 1.5);
    const auto read = Json(record).get<Checkpoint>();
    EXPECT_NE(read, record);
    EXPECT_EQ(read.keyExpiry, secondsAfter(t0, 1));
}

TEST(SonioxDurableCheckpointTest, GoldenRecordsRoundTripThroughPythonJson) {
    testsupport::TemporaryDirectory folder;
    Json records = Json::array();
    for (const auto& record : goldenRecords()) records.push_back(record);
    // This extra record sits after the golden ones and checks that a route alone still yields the
    // defaults after the outside rewrite.
    records.push_back(Json::parse(R"({"route":"sonioxRealtime"})"));
    const auto in = folder.path() / "records.json";
    const auto out = folder.path() / "python.json";
    testing::writeText(in, dumpJson(records));
    const auto checked = testing::runSonioxChecker({"checkpoint", in.string(), out.string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const auto back = parseJson(testing::readText(out));
    // Stops on a mismatch, because the loop below indexes the result by the golden positions.
    ASSERT_EQ(back.size(), records.size());
    const auto golden = goldenRecords();
    for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(back[i].get<Checkpoint>(), golden[i]) << i;
    EXPECT_EQ(back.back().get<Checkpoint>(), Checkpoint{});
    // The reader is no rubber stamp: an unknown failure reason fails it.
    records[3]["fallbackReason"] = "gremlins";
    testing::writeText(in, dumpJson(records));
    EXPECT_NE(testing::runSonioxChecker({"checkpoint", in.string(), out.string()}).status, 0);
}

TEST(SonioxDurableCheckpointTest, EvidenceReductionDropsTheTextAndPicksTheFirstOfTiedLanguages) {
    const auto evidence = finalEvidence();
    const Checkpoint::Evidence reduced(evidence);
    // Arrival order doesn't settle the tie: en comes first in the tokens and in the admitted list,
    // yet de wins, being first alphabetically.
    EXPECT_EQ(reduced.detectedLanguage, "de"); // de and en tie at two tokens, fr has one
    EXPECT_EQ(reduced.finalTokens, evidence.finalTokens);
    EXPECT_EQ(reduced.aggregates, evidence.aggregates);
    EXPECT_FALSE(Json(reduced).contains("text"));
    // Without tokens there is no language to pick, so the field stays empty.
    SonioxFinalEvidence silent;
    EXPECT_EQ(Checkpoint::Evidence(silent).detectedLanguage, std::nullopt);
}

TEST(SonioxTerminalDispositionTest, FromTransportState) {
    namespace S = SonioxTransportStates;
    struct Case {
        SonioxTransportState state;
        D expected;
    };
    // The last four states haven't settled the take, so they map to streaming. A claim deferred
    // until the stop is one of them, although a claim deferred to recovery has a disposition of
    // its own.
    const std::vector<Case> cases = {
        {S::Finalized{}, D::finalizedSoniox},
        {S::FellBackToGroq{}, D::fellBackToGroq},
        {S::ClaimDeferredToRecovery{}, D::deferredToRecovery},
        {S::RoutedToGroqBatch{}, D::routedToGroqBatch},
        {S::LostRace{}, D::lostRace},
        {S::SonioxAlreadyComplete{}, D::sonioxAlreadyComplete},
        {S::AdmittedCompleted{}, D::admittedCompleted},
        {S::UserCancelled{}, D::userCancelled},
        {S::ClaimingFallback{}, D::streaming},
        {S::RetryAdmission{}, D::streaming},
        {S::Admitting{}, D::streaming},
        {S::ClaimDeferredAwaitingStop{}, D::streaming},
    };
    for (const auto& c : cases) EXPECT_EQ(SonioxTerminalDispositions::from(c.state), c.expected) << toRaw(c.expected);
    // Every name must read back to its own value. A mismatch would otherwise be hard to notice,
    // since an unknown terminal loads as streaming without an error.
    for (auto value : allSonioxTerminalDispositions) EXPECT_EQ(fromRaw<D>(toRaw(value)), value);
}

TEST(DurableChunkPlanTest, EntryValidity) {
    const DurableChunkPlanEntry good{0, 0, 100, 16000, false, 100, std::nullopt};
    EXPECT_TRUE(good.isValid());
    // Each case changes one field of a fresh copy of the valid entry, so a refusal can be traced
    // to that field.
    auto with = [&](auto change) {
        auto e = good;
        change(e);
        return e.isValid();
    };
    EXPECT_FALSE(with([](auto& e) { e.sequence = -1; }));
    EXPECT_FALSE(with([](auto& e) { e.startSample = -1; }));
    // The end is exclusive, so an end equal to the start of 0 describes no samples and is refused.
    EXPECT_FALSE(with([](auto& e) { e.endSampleExclusive = 0; }));
    EXPECT_FALSE(with([](auto& e) { e.sampleRate = 0; }));
    // The valid entry already carries 100 samples in a chunk of 100, so 101 is the first value
    // over the limit.
    EXPECT_FALSE(with([](auto& e) { e.overlapCarrySamples = 101; }));
    EXPECT_FALSE(with([](auto& e) { e.overlapCarrySamples = -1; }));
    // A resolution may be absent, as in the valid entry, but if present it must be one of the
    // three known names.
    EXPECT_FALSE(with([](auto& e) { e.resolution = "done"; }));
    EXPECT_TRUE(with([](auto& e) { e.resolution = "filteredNoSpeech"; }));
    EXPECT_EQ(DurableChunkPlan::resolutions().size(), 3u);
}

} // namespace
} // namespace scrivet
