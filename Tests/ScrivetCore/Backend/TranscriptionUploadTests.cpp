// The upload choice: FLAC for the batch engine when it is strictly smaller, the WAV otherwise, and
// the duration each form reports; the upload's wait for the take's audio on disk.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/OutboxFakes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace scrivet {
namespace {

// A steady 220 Hz tone is easy to predict from sample to sample, so FLAC shrinks it well. The
// sample count follows the rate: 0.75 seconds at 8 kHz are 6000 samples.
std::string toneWAV(std::int64_t rate, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / rate));
    return WAVEncoder::encode(samples, rate, 1.0f);
}

// Independent full-scale samples leave FLAC nothing to predict, so its framing cannot be paid for
// by compression. The fixed seed gives the same bytes for the same count on every call.
std::string noiseWAV(std::size_t count) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (auto& s : samples) s = uniform(random);
    return WAVEncoder::encode(samples, 16000, 1.0f);
}

TEST(TranscriptionUploadTest, ChoosesFlacOnlyForTheBatchEngineAndOnlyWhenSmaller) {
    struct Case {
        std::string what;
        std::string wav;
        TranscriptionEngine engine;
        std::string filename;
        std::int64_t durationMs;
    };
    const std::string tone = toneWAV(16000, 1.0);
    // Input that cannot be parsed is measured by its length, as a 44-byte header and 32 bytes per
    // millisecond: 32044 bytes give 1000 ms, 33 bytes after the header give 1, and fewer than 44
    // bytes give 0. The 8 kHz row shows that a parsed file uses its own rate, since 12000 bytes
    // counted at 32 per millisecond would be 375 and not 750. With no samples, a FLAC of marker
    // and STREAMINFO is 42 bytes against the WAV's 44, so it still wins.
    const std::vector<Case> cases = {
        {"parakeet keeps the WAV", tone, TranscriptionEngine::parakeet, "audio.wav", 1000},
        {"groq, compressible", tone, TranscriptionEngine::groq, "audio.flac", 1000},
        {"groq at 8 kHz", toneWAV(8000, 0.75), TranscriptionEngine::groq, "audio.flac", 750},
        {"groq, noise does not shrink", noiseWAV(16000), TranscriptionEngine::groq, "audio.wav", 1000},
        {"groq, not a WAV", std::string(32044, 'x'), TranscriptionEngine::groq, "audio.wav", 1000},
        {"shorter than a header", "RIFF", TranscriptionEngine::parakeet, "audio.wav", 0},
        {"header only: an empty FLAC is smaller", WAVEncoder::encode({}, 16000, 1.0f), TranscriptionEngine::groq, "audio.flac", 0},
        {"an odd byte is dropped", std::string(44 + 33, 'x'), TranscriptionEngine::parakeet, "audio.wav", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TranscriptionUpload upload = BackendProvider::transcriptionUpload(c.wav, c.engine);
        EXPECT_EQ(upload.filename, c.filename);
        EXPECT_EQ(upload.durationMs, c.durationMs);
        if (c.filename == "audio.flac") {
            EXPECT_EQ(upload.contentType, "audio/flac");
            auto parsed = FlacEncoder::parseCanonicalWAV(c.wav);
            // The bytes are parsed again here to rebuild the expected FLAC, and a failed parse has
            // to stop before the dereference.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(upload.data, FlacEncoder::encode(parsed->samples, parsed->sampleRate));
            EXPECT_LT(upload.data.size(), c.wav.size());
        } else {
            EXPECT_EQ(upload.contentType, "audio/wav");
            EXPECT_EQ(upload.data, c.wav);
        }
        // The same input must give the same bytes each time, because an upload is identified by a
        // digest of them.
        EXPECT_EQ(BackendProvider::transcriptionUpload(c.wav, c.engine), upload) << "deterministic";
    }
}

TEST(TranscriptionUploadTest, ADurableFlacUploadIsIdentifiedByTheBytesItSends) {
    test::TestBackend backend;
    test::TestFunctionsBackend functions(backend);
    auto tokens = std::make_shared<test::FakeTokens>();
    // The test keeps the store that the handle was built on, so it can read afterwards what the
    // provider wrote through the handle.
    auto store = std::make_shared<test::FakeOutboxStore>();
    auto handle = std::make_shared<test::FakeOutboxHandle>(store);
    SystemClock clock;
    BackendProvider provider({functions.baseURL(), "anon"}, tokens, makeCurlHttpClient(), clock);

    ASRTakeRequestContext::Options contextOptions;
    contextOptions.durabilityEnabled = true;
    contextOptions.outbox = handle;
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::groq;
    options.requestContext = ASRTakeRequestContext("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "2026-12-12", contextOptions);
    options.operationKind = "short/biased";
    const std::string wav = toneWAV(16000, 2.0);
    provider.transcribe(wav, options);
    // Checkpoints may still be pending when transcribe returns, so the store is read only after
    // this wait.
    handle->waitForPendingCheckpoints();

    // Made a second time from the same WAV. The comparisons below rely on the choice and the
    // encoding being deterministic.
    const auto upload = BackendProvider::transcriptionUpload(wav, TranscriptionEngine::groq);
    const auto call = functions.transcribeCalls().at(0);
    ASSERT_TRUE(call.file());
    EXPECT_EQ(call.file()->filename, "audio.flac");
    EXPECT_EQ(call.file()->data, upload.data);
    EXPECT_EQ(call.field("duration_ms"), "2000");
    // The digest covers the FLAC bytes and their content type, not the WAV handed in, together
    // with the duration of 2000 ms, the date and the operation kind. A change to one of these on
    // the sending side has to be repeated here.
    EXPECT_EQ(call.request.header("X-Input-Digest"),
              ASRRequestIdentity::inputDigest(upload.data, "audio/flac", "groq", std::nullopt, std::nullopt, 0.0, 2000,
                                              "2026-12-12", "short/biased"));
    // The count is asserted before the first entry is read, and it also shows that the take was
    // stored once only.
    ASSERT_EQ(store->uploads.size(), 1u);
    EXPECT_EQ(store->uploads[0], upload.data);
    EXPECT_EQ(store->requests[0].contentType, "audio/flac");
}

// A live take's upload is prepared while its capture is made durable and waits for the audio on disk
// only before it sends: the server has received nothing when the wait is called, and the wait is
// called once per request, durable or not.
TEST(TranscriptionUploadTest, TheUploadWaitsForTheTakesAudioOnDiskBeforeItSends) {
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "plain");
        test::TestBackend backend;
        test::TestFunctionsBackend functions(backend);
        auto tokens = std::make_shared<test::FakeTokens>();
        auto handle = std::make_shared<test::FakeOutboxHandle>(std::make_shared<test::FakeOutboxStore>());
        SystemClock clock;
        BackendProvider provider({functions.baseURL(), "anon"}, tokens, makeCurlHttpClient(), clock);

        ASRTakeRequestContext::Options contextOptions;
        contextOptions.durabilityEnabled = durable;
        // The plain run leaves the outbox unset, so the handle made above takes no part in it and
        // the wait further down has nothing to wait for.
        if (durable) contextOptions.outbox = handle;
        TranscriptionOptions options;
        options.engine = TranscriptionEngine::groq;
        options.requestContext = ASRTakeRequestContext("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "2026-12-12", contextOptions);
        if (durable) options.operationKind = "short/biased";
        // Each call of the hook adds the number of requests the server has seen so far, so one
        // list records both how often the wait ran and when.
        std::vector<std::size_t> receivedAtWait;
        // Captured by reference: the list and the server have to outlive the transcribe call that
        // runs the hook.
        options.requestContext->audioOnDisk = [&] { receivedAtWait.push_back(functions.transcribeCalls().size()); };
        provider.transcribe(toneWAV(16000, 1.0), options);
        handle->waitForPendingCheckpoints();
        // A list of one element with the value 0: one wait, and nothing received at that moment. A
        // second wait would make the list longer, and a wait after sending would record 1.
        EXPECT_EQ(receivedAtWait, std::vector<std::size_t>{0});
        EXPECT_EQ(functions.transcribeCalls().size(), 1u);
    }
}

} // namespace
} // namespace scrivet
