// Building one recognition upload of 60 s of 16 kHz speech-like audio: the multipart body alone,
// the input digest over the upload (beside one plain SHA-256 of the same bytes, its floor), and the
// whole durable request build (upload choice, identity, form).

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"
#include "ScrivetCore/Net/MultipartBuilder.hpp"
#include "ScrivetCore/Support/Hashing.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

using namespace scrivet;

// Each benchmark draws on one synthetic recording, built in memory on first use and then shared by
// reference, so they all process identical bytes. The smaller benchmarks time single steps over
// that recording, and the last one chains the steps, handing the chosen upload to both the
// identity and the form. Throughput is stated per byte of source WAV throughout, which keeps the
// figures comparable.
constexpr int sampleRate = 16000;
constexpr int seconds = 60;

// Writes the lowest byte first whatever the host's byte order: 16000 is 0x3E80, so four bytes come
// out as 80 3E 00 00. Keep bytes at 4 or less, since shifting a 32-bit value by 32 or more is
// undefined.
void appendLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Voiced syllables (a pitch with harmonics under a syllable envelope), pauses and a noise floor,
// as canonical WAV: 1,920,044 bytes.
std::string speechLikeWAV() {
    // The fixed seed repeats the same noise on each run, so timings compare like with like.
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 60.0);
    const int samples = sampleRate * seconds;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 36 header bytes plus 1,920,000 of
    // samples give 1,920,036, 8 less than the whole.
    appendLE(wav, 36 + samples * 2, 4);
    wav += "WAVEfmt ";
    appendLE(wav, 16, 4);
    // Format 1 is uncompressed PCM; the next field is the channel count, and the byte rate and
    // 2-byte block size below follow from mono 16-bit samples.
    appendLE(wav, 1, 2);
    appendLE(wav, 1, 2);
    appendLE(wav, sampleRate, 4);
    appendLE(wav, sampleRate * 2, 4);
    appendLE(wav, 2, 2);
    appendLE(wav, 16, 2);
    wav += "data";
    appendLE(wav, samples * 2, 4);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double syllable = std::fmod(t, 0.25) / 0.25;
        // The last 0.6 s of every 3 s is a pause: the envelope drops to zero there and only the
        // noise remains.
        const bool pause = std::fmod(t, 3.0) > 2.4;
        // The half sine starts and ends each 250 ms syllable at zero, so neighbouring syllables
        // join without a jump.
        const double envelope = pause ? 0.0 : std::sin(M_PI * syllable);
        const double pitch = 110.0 + 30.0 * std::sin(2 * M_PI * 0.3 * t);
        double voiced = 0;
        for (int h = 1; h <= 6; ++h) voiced += std::sin(2 * M_PI * pitch * h * t) / h;
        // The clamp comes before the cast because converting a double outside the int16 range is
        // undefined.
        const double value = std::clamp(envelope * 6000.0 * voiced + noise(random), -32768.0, 32767.0);
        // Going through uint16 keeps the two's complement bits: -2 becomes 0xFFFE and is stored as
        // FE FF.
        appendLE(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
    }
    return wav;
}

const std::string& wav() {
    static const std::string bytes = speechLikeWAV();
    return bytes;
}

void BM_MultipartBody60s(benchmark::State& state) {
    const MultipartBuilder::Fields fields = {{"provider", "groq"},          {"language", "en"},
                                             {"prompt", "Kubernetes, Zoë"}, {"duration_ms", "60000"},
                                             {"local_day", "2026-12-12"},  {"prompt_terms", R"(["K8s\/Helm","Zoë"])"}};
    // Made once before the loop, so generating a boundary is not timed.
    const std::string boundary = BackendTranscriptionForm::freshBoundary();
    for (auto _ : state) {
        auto body = MultipartBuilder::build(boundary, fields, {}, {"file", "audio.wav", "audio/wav", wav()});
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wav().size()));
}
BENCHMARK(BM_MultipartBody60s)->Unit(benchmark::kMicrosecond);

void BM_InputDigest60s(benchmark::State& state) {
    for (auto _ : state) {
        auto digest = ASRRequestIdentity::inputDigest(wav(), "audio/wav", "groq", "en", "Kubernetes, Zoë", 0.0, 60000,
                                                      "2026-12-12", "short/biased");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wav().size()));
}
BENCHMARK(BM_InputDigest60s)->Unit(benchmark::kMicrosecond);

// The floor of the digest: one SHA-256 over the same bytes.
void BM_PlainSha256Of60s(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Sha256::of(wav()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wav().size()));
}
BENCHMARK(BM_PlainSha256Of60s)->Unit(benchmark::kMicrosecond);

// Upload choice, identity and the form of one durable request, as a take's upload builds it.
void BM_DurableRequest60s(benchmark::State& state) {
    // The argument affects only the upload choice and the label; the provider text passed on stays
    // the same for both.
    const auto engine = state.range(0) == 0 ? TranscriptionEngine::groq : TranscriptionEngine::parakeet;
    state.SetLabel(state.range(0) == 0 ? "groq" : "parakeet");
    const ASRTakeRequestContext context("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "2026-12-12");
    for (auto _ : state) {
        const TranscriptionUpload upload = BackendProvider::transcriptionUpload(wav(), engine);
        // The identity takes the chosen upload's bytes, type and duration, not the source WAV's,
        // so it describes what the form below carries.
        auto identity = ASRRequestIdentity::headers(context, "short/biased", upload.data, upload.contentType, "groq",
                                                    "en", "Kubernetes, Zoë", 0.0,
                                                    static_cast<std::uint64_t>(upload.durationMs));
        HttpRequest request;
        BackendTranscriptionForm::Fields fields{"groq", "en", "Kubernetes, Zoë", std::to_string(upload.durationMs),
                                                "2026-12-12", BackendTranscriptionForm::promptTermsJSON({"K8s/Helm"})};
        BackendTranscriptionForm::fill(request, fields, {upload.filename, upload.contentType, upload.data}, identity,
                                       std::nullopt);
        // Reading the body relies on fill having set it.
        benchmark::DoNotOptimize(request.body->data());
        // Assigned, not added, so the counter reports the size of one upload however many
        // iterations run.
        state.counters["upload_bytes"] = static_cast<double>(upload.data.size());
    }
    // Counts source WAV bytes even where the chosen upload differs in size; upload_bytes shows the
    // latter.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wav().size()));
}
BENCHMARK(BM_DurableRequest60s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
