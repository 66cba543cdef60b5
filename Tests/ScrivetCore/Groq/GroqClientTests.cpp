/*
 * Tests the parts of GroqClient that need no network: turning a transcription reply into a
 * Transcription and judging a response by its status. Both are static functions fed with literal
 * input, so no backend or client object is involved. The parser is lenient about single members
 * but strict about the body, which has to be one valid JSON object.
 */
#include "ScrivetCore/Groq/GroqClient.hpp"

#include "Support/ThrownErrors.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using test::scrivetErrorOf;

TEST(GroqClientTest, ParseTranscriptionReadsTheVerboseReply) {
    const std::string body = R"({
        "text": "  Hello there. \n",
        "language": " english ",
        "duration": 2.5,
        "words": [{"word": "Hello", "start": 0.1, "end": 0.5}, {"word": "there"}],
        "segments": [{"text": " Hello there. ", "start": 0.0, "end": 2.5}, {"start": 1}]
    })";
    const Transcription t = GroqClient::parseTranscription(body);
    // The overall text is trimmed, while the language and the segment texts keep their blanks.
    EXPECT_EQ(t.text, "Hello there.");
    EXPECT_EQ(t.language, " english ");
    EXPECT_EQ(t.duration, 2.5);
    // An entry without its required members is dropped and the others stay: here the second word
    // has no times, and the second segment below has no text.
    ASSERT_EQ(t.words.size(), 1u);
    EXPECT_EQ(t.words[0], (TranscribedWord{"Hello", 0.1, 0.5}));
    ASSERT_EQ(t.segments.size(), 1u);
    // The numbers between text and times are the defaults for members the reply left out: 0 for
    // avg_logprob and no_speech_prob, 1 for compression_ratio.
    EXPECT_EQ(t.segments[0], (TranscriptSegment{" Hello there. ", 0.0, 0.0, 1.0, 0.0, 2.5}));
}

TEST(GroqClientTest, ParseTranscriptionTreatsWrongTypesAsMissing) {
    struct Case {
        std::string body;
        Transcription expected;
    };
    // A wrongly typed member falls back to its default instead of failing the reply. In the last
    // row no_speech_prob is a string and becomes 0, while the integer 2 is accepted as 2.0 and the
    // missing times stay empty.
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"text": 5, "language": null, "duration": "2", "words": {}, "segments": "x"})", {}},
        {R"({"duration": true})", {}},
        // An array holding anything but objects counts as no array of objects at all.
        {R"({"words": [{"word": "a", "start": 0, "end": 1}, 3]})", {}},
        {R"({"words": [{"word": "a", "start": "0", "end": 1}]})", {}},
        {R"({"segments": [{"text": "s", "avg_logprob": -0.5, "no_speech_prob": "x", "compression_ratio": 2}]})",
         {"", {}, {{"s", -0.5, 0.0, 2.0, std::nullopt, std::nullopt}}, "", 0.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(GroqClient::parseTranscription(c.body), c.expected) << c.body;
}

TEST(GroqClientTest, ParseTranscriptionRefusesWhatIsNotAJsonObject) {
    const auto expected = ScrivetError::decoding("transcription response was not JSON");
    // Besides other JSON kinds and cut-off text, these cover deep nesting, a byte that is not
    // valid UTF-8, and a number too large for a double.
    const std::vector<std::string> bodies = {"plain text", "[1,2]", "", "\"text\"", "{\"text\": \"a\"",
                                             std::string(600, '[') + std::string(600, ']'), "{\"text\":\"\xff\"}",
                                             "{\"duration\": 1e999}"};
    for (const std::string& body : bodies)
        EXPECT_EQ(scrivetErrorOf([&] { GroqClient::parseTranscription(body); }), expected) << body.substr(0, 40);
}

TEST(GroqClientTest, ValidatePassesSuccessAndReportsStatusWithItsUtf8Body) {
    HttpResponseHead head;
    head.status = 204;
    EXPECT_NO_THROW(GroqClient::validate(&head, ""));
    head.status = 299;
    EXPECT_NO_THROW(GroqClient::validate(&head, "x"));
    head.status = 404;
    EXPECT_EQ(scrivetErrorOf([&] { GroqClient::validate(&head, ""); }), ScrivetError::http(404, ""));
    head.status = 500;
    EXPECT_EQ(scrivetErrorOf([&] { GroqClient::validate(&head, "oops"); }), ScrivetError::http(500, "oops"));
    // A body that is not valid UTF-8 is reported as empty text, but the status is kept.
    EXPECT_EQ(scrivetErrorOf([&] { GroqClient::validate(&head, "\xff\xfe"); }), ScrivetError::http(500, ""));
    // A redirect status is a failure as well; only the 2xx values tried above pass.
    head.status = 302;
    EXPECT_EQ(scrivetErrorOf([&] { GroqClient::validate(&head, "moved"); }), ScrivetError::http(302, "moved"));
    EXPECT_EQ(scrivetErrorOf([&] { GroqClient::validate(nullptr, ""); }), ScrivetError::network("no HTTP response"));
}

} // namespace
} // namespace scrivet
