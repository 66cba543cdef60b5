/*
 * Runs GroqTranscriptionProvider through its general interface against the test backend and
 * inspects the form that was uploaded. It shows which options reach the service and that the
 * others are silently left out.
 */
#include "ScrivetCore/Groq/GroqTranscriptionProvider.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(GroqTranscriptionProviderTest, SendsOnlyPromptLanguageAndTemperatureOfTheOptions) {
    test::TestBackend backend;
    test::TestCleanupBackend cleanup(backend);
    auto client = std::make_shared<GroqClient>(
        "gsk", GroqClient::Config{cleanup.batchBaseURL(), "Scrivet/0.1 (macOS-record)", 15, 30}, makeCurlHttpClient());
    GroqTranscriptionProvider provider(client);
    // Calling through the base reference tests the interface that callers of any provider use.
    TranscriptionProvider& seam = provider;

    TranscriptionOptions options;
    options.prompt = "Zoë";
    options.language = "fr";
    options.temperature = 0.4;
    // These three options have no place in the upload; the exact list of part names below would
    // reveal an added part.
    options.engine = TranscriptionEngine::parakeet;
    options.operationKind = "short/biased";
    options.promptTerms = {"never sent"};
    EXPECT_EQ(seam.transcribe(std::string("RIFF"), options).text, "hello from the batch API");

    auto calls = cleanup.batchTranscriptionCalls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> names;
    for (const auto& part : calls[0].parts) names.push_back(part.name);
    // The order matters as well: the file comes after every text part.
    EXPECT_EQ(names, (std::vector<std::string>{"model", "response_format", "temperature", "language", "prompt",
                                               "timestamp_granularities[]", "file"}));
    EXPECT_EQ(calls[0].field("temperature"), "0.4");
    EXPECT_EQ(calls[0].field("language"), "fr");
    EXPECT_EQ(calls[0].field("prompt"), "Zoë");
    EXPECT_EQ(calls[0].request.header("User-Agent"), "Scrivet/0.1 (macOS-record)");
    // The operation kind set above must not leak into a header either.
    EXPECT_FALSE(calls[0].request.header("X-Operation-Kind"));
}

} // namespace
} // namespace scrivet
