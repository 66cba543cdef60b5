/*
 * Drives GroqClient over real HTTP against a local test backend, for both batch transcription and
 * streamed chat clean-up. A test scripts the next reply through the cleanup helper, calls a fresh
 * client, then compares the result or error with the requests the backend recorded. Scripting has
 * to come before the call, and a chat stream has to be drained before its request or outcome is
 * checked. The fixture members are shared by the helper and the test bodies, and gtest builds a
 * new fixture for each test.
 */
#include "ScrivetCore/Groq/CleanupPrompt.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "Support/StreamDraining.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
namespace CleanupReply = test::CleanupReply;
using test::ScriptedResponse;
using Events = std::vector<EnhancementEvent>;

// The explicit length of 12 keeps the three zero bytes; without it the string would end after
// "RIFF" and the 0x24 byte. With the 64 filler bytes the upload is 76 bytes long, and its zero
// bytes also show that the form carries binary data unchanged.
const std::string wav = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(64, '\x01');

class GroqBatchClientTest : public testing::Test {
protected:
    // An empty base selects the test backend's own address; a test passes another one only to
    // reach a different server. Every client made here shares the fixture's HTTP client.
    GroqClient client(std::string base = {}) {
        return GroqClient("gsk-test", {base.empty() ? cleanup.batchBaseURL() : base, "Scrivet/0.1 (macOS-cli)", 15, 30},
                          http);
    }

    // Must stay above cleanup, which is constructed from it: members are initialised in the order
    // they are declared and destroyed in reverse.
    test::TestBackend backend;
    test::TestCleanupBackend cleanup{backend};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
};

TEST_F(GroqBatchClientTest, TranscribeUploadsTheFormAndReadsTheReply) {
    struct Case {
        GroqClient::TranscriptionSettings settings;
        std::vector<std::pair<std::string, std::string>> fields; // every text part, in order
    };
    // The rows separate missing from empty. With no language the part is left out, but an empty
    // language is still sent as an empty part, while an empty prompt is dropped. The order of the
    // parts counts too, because the lists are compared as they stand.
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt, 0.0},
         {{"model", "whisper-large-v3"}, {"response_format", "verbose_json"}, {"temperature", "0.0"},
          {"timestamp_granularities[]", "segment"}}},
        {{"", "", 0.2},
         {{"model", "whisper-large-v3"}, {"response_format", "verbose_json"}, {"temperature", "0.2"}, {"language", ""},
          {"timestamp_granularities[]", "segment"}}},
        {{"Kubernetes, Zoë", "de", 1.0},
         {{"model", "whisper-large-v3"}, {"response_format", "verbose_json"}, {"temperature", "1.0"}, {"language", "de"},
          {"prompt", "Kubernetes, Zoë"}, {"timestamp_granularities[]", "segment"}}},
    };
    for (const auto& c : cases) {
        // Forgets the previous row's request, so that the count of exactly one call below holds
        // for each row.
        backend.clearRequests();
        const Transcription result = client().transcribe(wav, c.settings);
        EXPECT_EQ(result.text, "hello from the batch API");

        auto calls = cleanup.batchTranscriptionCalls();
        ASSERT_EQ(calls.size(), 1u);
        const auto& call = calls[0];
        ASSERT_TRUE(call.parsed) << call.request.body;
        std::vector<std::pair<std::string, std::string>> fields;
        // Only the audio part has a filename, so this collects the text parts and leaves the file
        // to the checks below.
        for (const auto& part : call.parts)
            if (!part.filename) fields.emplace_back(part.name, part.data);
        EXPECT_EQ(fields, c.fields);
        ASSERT_NE(call.file(), nullptr);
        EXPECT_EQ(call.file()->name, "file");
        EXPECT_EQ(call.file()->filename, "audio.wav");
        EXPECT_EQ(call.file()->contentType, "audio/wav");
        EXPECT_EQ(call.file()->data, wav);

        EXPECT_EQ(call.request.header("Authorization"), "Bearer gsk-test");
        EXPECT_EQ(call.request.header("User-Agent"), "Scrivet/0.1 (macOS-cli)");
        ASSERT_TRUE(call.boundary.starts_with("scrivet-"));
        // The prefix "scrivet-" is 8 characters long, so the rest has to be the UUID.
        const std::string uuid = call.boundary.substr(8);
        ASSERT_TRUE(Uuid::parse(uuid));
        // Parsing alone would not settle the letter case; comparing with the uppercase form does.
        EXPECT_EQ(Uuid::parse(uuid)->uppercaseString(), uuid);
    }
}

TEST_F(GroqBatchClientTest, TranscribeReportsStatusAndTransportFailures) {
    cleanup.scriptBatchTranscription({CleanupReply::status(401, "invalid api key")});
    try {
        client().transcribe(wav, {});
        // Reached only if nothing was thrown. Without it a call that wrongly succeeds would pass
        // the test, since the check sits in the catch block.
        ADD_FAILURE() << "a 401 was taken for a transcript";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::http(401, "invalid api key"));
    }
    // The status is a success here, so the error has to come from reading the body: valid JSON,
    // but not an object.
    cleanup.scriptBatchTranscription({ScriptedResponse::json(200, "[1,2]")});
    try {
        client().transcribe(wav, {});
        ADD_FAILURE() << "an array was taken for a transcript";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::decoding("transcription response was not JSON"));
    }
    // Nothing listens on this port once its backend has stopped: a network failure, not a transport error.
    std::string closedBase;
    {
        test::TestBackend gone;
        closedBase = gone.httpUrl("/openai/v1");
    }
    try {
        client(closedBase).transcribe(wav, {});
        ADD_FAILURE() << "a refused connection was taken for a transcript";
    } catch (const ScrivetError& error) {
        // Only the kind of error is compared; its text is printed if the check fails.
        EXPECT_TRUE(error.is<ScrivetError::Network>()) << error.text();
    }
}

TEST_F(GroqBatchClientTest, TemperatureIsTheShortestRoundTripText) {
    // Whole numbers keep a ".0", and 0.1 + 0.2 needs all 17 digits because "0.3" would read back
    // as a different double. Small values switch to an exponent of two digits.
    for (auto [value, text] : std::vector<std::pair<double, std::string>>{
             {0.0, "0.0"}, {0.2, "0.2"}, {1.0, "1.0"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.5, "-0.5"}, {1e-7, "1e-07"}})
        EXPECT_EQ(GroqClient::temperatureText(value), text) << value;
}

TEST_F(GroqBatchClientTest, ChatSendsTheFixedRequestAndStreamsTheAnswer) {
    // The three counts are prompt, completion and reasoning tokens, and they have to come back
    // unchanged in the final done event.
    cleanup.scriptBatchChat({CleanupReply::stream({"Hello", ", wörld", "."}, test::TokenCounts{120, 40, 25})});
    EnhancementRequest request;
    request.rawTranscript = "hello world";
    // Mode, language, take id and hints are set to show that they do not change the request: the
    // body compared below has no trace of them.
    request.mode = FormattingMode::structured;
    request.language = "de";
    request.takeId = "take";
    request.hints = {CleanupHint{"Zoë"}};

    const auto result = test::drain(client().enhance(request));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.items, (Events{EnhancementEvent::content("Hello"), EnhancementEvent::content(", wörld"),
                                    EnhancementEvent::content("."), EnhancementEvent::done({120, 40, 25})}));

    auto calls = cleanup.batchChatCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer gsk-test");
    EXPECT_EQ(calls[0].header("User-Agent"), "Scrivet/0.1 (macOS-cli)");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    EXPECT_EQ(calls[0].header("Accept"), "text/event-stream");
    const Json body = Json::parse(calls[0].body);
    // nlohmann turns a braced list of string-led pairs into an object, so messages becomes an
    // array of two objects. Comparing whole values also catches an extra member, while the order
    // of the keys does not matter.
    const Json expected = {
        {"model", "openai/gpt-oss-120b"},
        {"reasoning_effort", "low"},
        {"stream", true},
        {"temperature", 0},
        {"messages", {{{"role", "system"}, {"content", std::string(CleanupPrompt::system)}},
                      {{"role", "user"}, {"content", "Raw transcript:\nhello world"}}}},
    };
    EXPECT_EQ(body, expected);
    // Needed beside the comparison above, because nlohmann treats 0 and 0.0 as equal and a float
    // would pass there.
    EXPECT_TRUE(body["temperature"].is_number_integer());

    // Each override replaces the whole content of its message, including the "Raw transcript:"
    // lead-in. chatBody builds the body without sending it.
    request.systemOverride = "be brief";
    request.userOverride = "only this";
    const Json overridden = Json::parse(GroqClient::chatBody(request));
    EXPECT_EQ(overridden["messages"][0]["content"], "be brief");
    EXPECT_EQ(overridden["messages"][1]["content"], "only this");
}

TEST_F(GroqBatchClientTest, ChatFailuresEndTheStreamWithTheirError) {
    std::string longBody;
    // Gives 100 lines of 49 letters and a line feed, 5000 bytes in all, so the error text has to
    // be shortened.
    for (int line = 0; line < 100; ++line) longBody += std::string(49, static_cast<char>('a' + line % 26)) + "\n";
    std::string expectedText;
    for (int line = 0; expectedText.size() <= 2000; ++line) expectedText += std::string(49, static_cast<char>('a' + line % 26));
    ASSERT_EQ(expectedText.size(), 2009u);

    struct Case {
        std::string name;
        ScriptedResponse reply;
        Events events;
        // A function rather than an expected error, because the rows end with different error
        // types.
        std::function<void(const test::Drained<EnhancementEvent>&)> check;
    };
    // Builds a check for one expected error. The inner lambda keeps its own copy, since it runs
    // long after this call has returned.
    auto scrivet = [](ScrivetError expected) {
        return [expected](const test::Drained<EnhancementEvent>& result) {
            auto error = result.errorAs<ScrivetError>();
            ASSERT_TRUE(error) << "expected " << expected.text();
            EXPECT_EQ(*error, expected);
        };
    };
    // Content that arrived before a failure is still delivered, followed by the error instead of a
    // done event. A bad status yields no content at all.
    const std::vector<Case> cases = {
        {"429 with a long body", CleanupReply::status(429, longBody, "7"), {}, scrivet(ScrivetError::http(429, expectedText))},
        {"in-band error after content", CleanupReply::inBandError({"Partial"}, "overloaded"),
         {EnhancementEvent::content("Partial")},
         scrivet(ScrivetError::network("the clean-up stream reported an error: overloaded"))},
        {"connection dropped mid-answer", CleanupReply::dropAfter({"Partial"}), {EnhancementEvent::content("Partial")},
         [](const test::Drained<EnhancementEvent>& result) {
             EXPECT_TRUE(result.errorAs<TransportError>()) << "a dropped transfer ends with the transport's error";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanup.scriptBatchChat({c.reply});
        const auto result = test::drain(client().enhance({}));
        EXPECT_EQ(result.items, c.events);
        c.check(result);
    }
}

TEST_F(GroqBatchClientTest, StoppingTheConsumerCancelsTheTransfer) {
    // The test never opens this gate, so the reply stays unfinished after its first piece and the
    // stream cannot end by itself.
    test::Gate never;
    cleanup.scriptBatchChat({CleanupReply::heldAfter({"First"}, never)});
    auto stream = client().enhance({});
    EXPECT_EQ(stream.next(), EnhancementEvent::content("First"));
    // Has to be read before cancel; read afterwards, it might already include the closed
    // connection, and the wait would then expect one too many.
    const std::size_t closedBefore = backend.closedConnectionCount();
    stream.cancel();
    EXPECT_TRUE(backend.waitForClosedConnections(closedBefore + 1, 5s)) << "the transfer was not stopped";
    EXPECT_EQ(stream.next(), std::nullopt) << "nothing is delivered after the consumer stopped";
}

TEST_F(GroqBatchClientTest, AClientFromASecretStoreNeedsAKey) {
    const GroqClient::Config config{cleanup.batchBaseURL(), "agent", 15, 30};
    try {
        // An empty key counts as no key, and the constructor itself throws, before any request is
        // made.
        GroqClient(SecretStore{std::nullopt, {{"GROQ_API_KEY", ""}}, std::nullopt}, config, http);
        ADD_FAILURE() << "a client was made without a key";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::missingAPIKey());
    }
    GroqClient fromEnvironment(SecretStore{std::nullopt, {{"GROQ_API_KEY", "gsk-env"}}, std::nullopt}, config, http);
    // Draining runs the request to its end, so that the backend has recorded it when the calls are
    // read.
    test::drain(fromEnvironment.enhance({}));
    ASSERT_EQ(cleanup.batchChatCalls().size(), 1u);
    EXPECT_EQ(cleanup.batchChatCalls()[0].header("Authorization"), "Bearer gsk-env");
}

} // namespace
} // namespace scrivet
