/*
 * Checks the JSON form of a transcript segment: the optional times are left out when unset, and
 * the other keys must be present under their exact names. A segment is written, compared with
 * literal JSON and read back; bad input must throw ScrivetError.
 */
#include "ScrivetCore/Model/Transcription.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

TEST(TranscriptSegmentJson, AbsentTimesAreLeftOutAndReadBack) {
    TranscriptSegment segment{" Hello.", -0.25, 0.5, 1.5, std::nullopt, std::nullopt};
    Json json = segment;
    EXPECT_EQ(json, Json::parse(R"({"text":" Hello.","avgLogprob":-0.25,"noSpeechProb":0.5,"compressionRatio":1.5})"));
    EXPECT_EQ(json.get<TranscriptSegment>(), segment);

    // An explicit null reads the same as a missing key, and whole numbers are accepted for the
    // fractional fields.
    auto timed = Json::parse(R"({"text":"a","avgLogprob":0,"noSpeechProb":0,"compressionRatio":1,"start":1.5,"end":null})")
                     .get<TranscriptSegment>();
    EXPECT_EQ(timed.start, 1.5);
    EXPECT_EQ(timed.end, std::nullopt);
}

TEST(TranscriptSegmentJson, RequiredKeysAreTheFieldNames) {
    EXPECT_THROW(Json::parse(R"({"text":"a","avgLogprob":0,"noSpeechProb":0})").get<TranscriptSegment>(), ScrivetError);
    // Snake-case spellings are no aliases: all four values are here, yet three keys count as
    // missing.
    EXPECT_THROW(Json::parse(R"({"text":"a","avg_logprob":0,"no_speech_prob":0,"compression_ratio":1})")
                     .get<TranscriptSegment>(),
                 ScrivetError);
    EXPECT_THROW(Json::parse(R"(["a"])").get<TranscriptSegment>(), ScrivetError);
}

} // namespace
