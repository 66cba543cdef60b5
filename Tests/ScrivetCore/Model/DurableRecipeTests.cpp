// The frozen recognition request: its check before the outbox takes it, its JSON form, and the
// stored form of a parsed result.

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace scrivet {
namespace {

const std::string recipeTakeID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// The length 16 is given because the literal contains zero bytes: four of "RIFF", four zeros, then
// "WAVE" and "data". Without it the string would end after "RIFF".
const std::string upload = std::string("RIFF\0\0\0\0WAVEdata", 16) + "bytes of audio";

// A request that passes, built from its fields as the provider does.
DurableASRRequestSnapshot sound(std::string kind = "chunk/3/biased", std::optional<std::string> language = "en_US",
                                std::optional<std::string> prompt = "Zoë Ångström") {
    // The order of the assignments matters: the path is built from the upload hash, and the input
    // digest comes last because it covers fields set before it. Changing such a field later leaves
    // the digest stale.
    DurableASRRequestSnapshot r;
    r.takeID = recipeTakeID;
    r.operationKind = kind;
    // The identity functions return an optional, empty when they cannot produce a value.
    // Dereferencing it here requires a take identifier and a kind that they accept.
    r.operationID = *ASRRequestIdentity::operationID(recipeTakeID, kind);
    r.uploadSHA256 = DurableTakeOutboxStore::contentHash(upload);
    r.uploadRelativePath = "requests/" + r.uploadSHA256 + ".upload";
    r.contentType = "audio/wav";
    r.engine = "groq";
    r.language = language;
    r.prompt = prompt;
    r.promptTerms = std::vector<std::string>{"Scrivet", "a/b"};
    r.temperature = 0.0;
    r.durationMs = 1500;
    r.localDay = "2026-12-12";
    // Only chunk kinds get a range. Its sequence is fixed at 3 to match the "3" in the default
    // kind, so another chunk number passed here would no longer agree with it.
    if (kind.rfind("chunk/", 0) == 0) r.chunkRange = DurableASRChunkRange{3, 16000, 24000};
    r.inputDigest = *ASRRequestIdentity::inputDigest(upload, r.contentType, r.engine, r.language, r.prompt,
                                                     r.temperature, r.durationMs, r.localDay, kind);
    return r;
}

// Reduces validate to one string, "accepted" or the error text, so that a table can compare passes
// and failures alike. The bytes and the identity are separate arguments, which lets a test
// disagree with the snapshot on either.
std::string outcome(const DurableASRRequestSnapshot& r, std::string_view bytes = upload,
                    std::string_view identityTakeID = recipeTakeID) {
    try {
        DurableTakeOutboxStore::validate(r, identityTakeID, bytes);
        return "accepted";
    } catch (const ScrivetError& error) {
        return error.text();
    }
}

TEST(DurableASRRecipe, ValidateRunsItsStepsInOrder) {
    // The expected texts come from the error factory itself, so the table keeps matching if the
    // wording around the message changes. Most steps share the first text, so for them a match
    // shows the rejection but not which step made it.
    const std::string recipe = ScrivetError::invalidAudio("invalid durable ASR request recipe").text();
    const std::string nonChunk = ScrivetError::invalidAudio("non-chunk ASR recipe cannot carry a chunk range").text();
    const std::string chunkRange = ScrivetError::invalidAudio("chunk ASR recipe requires its exact frame range").text();
    using Edit = std::function<void(DurableASRRequestSnapshot&)>;
    struct Case {
        std::string what;
        Edit edit;
        std::string expected;
    };
    // Changing the kind makes the operation identifier and the digest stale, and an earlier step
    // would then reject the request. Recomputing both lets it reach the chunk range check. If
    // either cannot be computed, the old value stays.
    const auto redigest = [](DurableASRRequestSnapshot& r) {
        r.operationID = ASRRequestIdentity::operationID(r.takeID, r.operationKind).value_or(r.operationID);
        r.inputDigest = ASRRequestIdentity::inputDigest(upload, r.contentType, r.engine, r.language, r.prompt,
                                                        r.temperature, r.durationMs, r.localDay, r.operationKind)
                            .value_or(r.inputDigest);
    };
    // The number before each name is the step expected to decide the row. Calendar days are
    // checked for real, so February 30 fails although its format is right. Adding 1 to the
    // duration fails because the digest still covers 1500. Prompt terms lie outside the digest and
    // can change freely within their bounds.
    const std::vector<Case> cases = {
        {"sound", [](auto&) {}, "accepted"},
        {"1: another take", [](auto& r) { r.takeID = "00000000-0000-4000-8000-000000000000"; }, recipe},
        {"2: upper-case kind", [](auto& r) { r.operationKind = "chunk/3/Biased"; }, recipe},
        {"2: leading space", [](auto& r) { r.operationKind = " chunk/3/biased"; }, recipe},
        {"3: upper-case digest", [](auto& r) { r.inputDigest = Text::uppercased(r.inputDigest); }, recipe},
        {"3: short upload hash", [](auto& r) { r.uploadSHA256.pop_back(); }, recipe},
        {"5: path names another hash", [](auto& r) { r.uploadRelativePath = "requests/" + std::string(64, 'a') + ".upload"; }, recipe},
        {"5: absolute path", [](auto& r) { r.uploadRelativePath = "/" + r.uploadRelativePath; }, recipe},
        {"5: extra level", [](auto& r) { r.uploadRelativePath = "requests/x/" + r.uploadSHA256 + ".upload"; }, recipe},
        {"6: empty content type", [](auto& r) { r.contentType.clear(); }, recipe},
        {"6: empty engine", [](auto& r) { r.engine.clear(); }, recipe},
        {"6: NaN temperature", [](auto& r) { r.temperature = std::numeric_limits<double>::quiet_NaN(); }, recipe},
        {"6: infinite temperature", [](auto& r) { r.temperature = INFINITY; }, recipe},
        {"6: 17 prompt terms", [](auto& r) { r.promptTerms = std::vector<std::string>(17, "x"); }, recipe},
        {"7: not a UUID", [](auto& r) { r.takeID = "take"; }, recipe},
        {"8: February 30", [&](auto& r) { r.localDay = "2026-02-30"; }, recipe},
        {"8: month 13", [&](auto& r) { r.localDay = "2026-13-01"; }, recipe},
        {"8: digest of other fields", [](auto& r) { r.durationMs += 1; }, recipe},
        {"8: prompt terms are not digested", [&](auto& r) { r.promptTerms = std::vector<std::string>{"other"}; }, "accepted"},
        {"9: non-chunk kind with a range",
         [&](auto& r) {
             // The range left over from the sound request is now out of place, which is what this
             // row tests.
             r.operationKind = "short/biased";
             redigest(r);
         },
         nonChunk},
        {"9: two-part chunk kind is no chunk",
         [&](auto& r) {
             // A kind counts as a chunk only with all three parts. "chunk/3" is therefore held to
             // the non-chunk rule, and its range is refused.
             r.operationKind = "chunk/3";
             redigest(r);
         },
         nonChunk},
        {"10: no range", [](auto& r) { r.chunkRange.reset(); }, chunkRange},
        {"10: other sequence", [](auto& r) { r.chunkRange->sequence = 2; }, chunkRange},
        {"10: no frames", [](auto& r) { r.chunkRange->frameCount = 0; }, chunkRange},
        {"10: any start frame", [](auto& r) { r.chunkRange->startFrame = 999'999'999; }, "accepted"},
    };
    for (const auto& c : cases) {
        // Each row edits its own sound request, so no change carries over to the next.
        auto r = sound();
        c.edit(r);
        EXPECT_EQ(outcome(r), c.expected) << c.what;
    }
    // One added byte gives the upload another hash than the snapshot holds, so the stored bytes
    // cannot drift from the frozen request.
    EXPECT_EQ(outcome(sound(), upload + "x"), recipe) << "4: upload changed after the snapshot";
    EXPECT_EQ(outcome(sound(), upload, "take"), recipe) << "1: identity differs";
    // Without the "chunk/" prefix the builder sets no range, and that is the form a non-chunk kind
    // must have.
    auto noRange = sound("short/biased");
    EXPECT_EQ(outcome(noRange), "accepted");
}

// Spellings of one language must give one digest, or the same request would look like two. "en_US"
// equals "en-us", and an empty prompt equals an absent one, while a different language still
// changes the digest.
TEST(DurableASRRecipe, LanguageSpellingsAndEmptyPromptDigestAlike) {
    EXPECT_EQ(sound("short/biased", "en_US").inputDigest, sound("short/biased", "en-us").inputDigest);
    EXPECT_EQ(sound("short/biased", "en", "").inputDigest, sound("short/biased", "en", std::nullopt).inputDigest);
    EXPECT_NE(sound("short/biased", "en").inputDigest, sound("short/biased", "de").inputDigest);
}

// At most 16 terms, each 1 to 256 long; an empty list passes but an empty term does not. The last
// check uses both limits at once, 16 × 256 = 4096, which shows that no smaller total applies.
TEST(DurableASRRecipe, PromptTermBounds) {
    const auto valid = [](std::vector<std::string> terms) { return DurableASRRequestSnapshot::validPromptTerms(terms); };
    EXPECT_TRUE(valid({}));
    EXPECT_TRUE(valid(std::vector<std::string>(16, "x")));
    EXPECT_FALSE(valid(std::vector<std::string>(17, "x")));
    EXPECT_TRUE(valid({std::string(256, 'x')}));
    EXPECT_FALSE(valid({std::string(257, 'x')}));
    EXPECT_FALSE(valid({""}));
    EXPECT_TRUE(valid(std::vector<std::string>(16, std::string(256, 'x'))));
}

TEST(DurableASRRecipe, JsonLeavesAbsentFieldsOutAndReadsBackEqual) {
    auto r = sound();
    // Clears two optional fields; they must be missing as keys, not written as null.
    r.promptTerms.reset();
    r.prompt.reset();
    const Json j = r;
    EXPECT_FALSE(j.contains("promptTerms"));
    EXPECT_FALSE(j.contains("prompt"));
    EXPECT_EQ(j.get<DurableASRRequestSnapshot>(), r);
    const auto full = sound();
    EXPECT_EQ(Json(full).get<DurableASRRequestSnapshot>(), full);
    // Unlike the optional fields, localDay is required, and its absence makes decoding throw.
    Json missing = full;
    missing.erase("localDay");
    EXPECT_THROW(missing.get<DurableASRRequestSnapshot>(), ScrivetError);
    auto bad = full;
    bad.temperature = NAN;
    // The JSON library by itself writes NaN as null, which would lose the value silently, so
    // writing has to throw instead.
    EXPECT_THROW(dumpJson(Json(bad)), std::exception) << "a non-finite number is never written";
}

// The bytes must depend on the content alone. Two snapshots made from the same transcription
// encode identically, and keys come in alphabetical order.
TEST(DurableASRResult, EncodingIsStableSortedAndRoundTrips) {
    Transcription t;
    t.text = "Zoë met a/b";
    t.words = {{"Zoë", 0.0, 0.4}, {"met", 0.4, 0.7}};
    t.language = "en";
    t.duration = 1.5;
    const DurableASRResultSnapshot snapshot(t);
    const std::string bytes = snapshot.encoded();
    EXPECT_EQ(bytes, DurableASRResultSnapshot(t).encoded());
    EXPECT_LT(bytes.find("\"duration\""), bytes.find("\"language\""));
    EXPECT_LT(bytes.find("\"language\""), bytes.find("\"segments\""));
    EXPECT_LT(bytes.find("\"segments\""), bytes.find("\"text\""));
    EXPECT_LT(bytes.find("\"text\""), bytes.find("\"words\""));
    // The order holds inside nested objects too: "end" comes before "start" and "word". Zero keeps
    // its decimal point, and "ë" is written as itself, not as an escape.
    EXPECT_NE(bytes.find(R"({"end":0.4,"start":0.0,"word":"Zoë"})"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("a/b"), std::string::npos) << "the solidus is not escaped";
    EXPECT_EQ(DurableASRResultSnapshot::decode(bytes), snapshot);

    // A copy is damaged, so the snapshot just compared stays intact. encoded must throw on the
    // non-finite duration.
    auto broken = snapshot;
    broken.duration = NAN;
    EXPECT_THROW(broken.encoded(), std::exception);
}

TEST(DurableASRRecipe, ContentHashIsLowerCaseHex) {
    // Empty input, short text and 1000 bytes that are not valid UTF-8: the hash works on raw bytes
    // and must accept them all.
    for (std::string bytes : {std::string(), std::string("abc"), std::string(1000, '\xff')}) {
        const auto hash = DurableTakeOutboxStore::contentHash(bytes);
        EXPECT_TRUE(DurableTakeOutboxStore::isLowercaseHexDigest(hash)) << hash;
    }
    // The known SHA-256 of zero bytes pins the algorithm, which the format check above cannot do.
    EXPECT_EQ(DurableTakeOutboxStore::contentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace scrivet
