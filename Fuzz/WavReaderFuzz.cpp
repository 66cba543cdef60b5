// libFuzzer target of the WAV readers: the upload's (FlacEncoder::parseCanonicalWAV) and the speech
// gate's decoding (AudioGate::decodePCM16), which the pipeline and the quiet-microphone hint run on a
// take's bytes. Invariants: a file is refused or its samples are exactly the payload of one "data" chunk
// of the input and its rate that of a PCM mono 16-bit "fmt " chunk; a readable file encodes to FLAC; the
// gate decodes every whole 16-bit value after byte 44, within [-32768/32767, 1], and judges the bytes as
// it judges those samples; and the bytes read as float samples, written by WAVEncoder, read back as the
// writer's 16-bit values at the writer's rate.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/QuietMicPolicy.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace scrivet;

void require(bool condition) {
    if (!condition) std::abort();
}

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint16_t u16At(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Some "data" chunk header of the input declares a payload whose whole 16-bit values are `samples`.
bool samplesComeFromADataChunk(std::string_view bytes, const std::vector<std::int16_t>& samples) {
    for (std::size_t at = bytes.find("data"); at != std::string_view::npos; at = bytes.find("data", at + 1)) {
        if (bytes.size() - at < 8) break;
        const std::uint64_t size = u32At(bytes, at + 4);
        if (size / 2 != samples.size() || size > bytes.size() - at - 8) continue;
        bool same = true;
        for (std::size_t i = 0; i < samples.size() && same; ++i)
            same = static_cast<std::int16_t>(u16At(bytes, at + 8 + 2 * i)) == samples[i];
        if (same) return true;
    }
    return false;
}

// Some "fmt " chunk of the input is PCM, mono, 16-bit at `rate`.
bool rateComesFromAFmtChunk(std::string_view bytes, std::int64_t rate) {
    for (std::size_t at = bytes.find("fmt "); at != std::string_view::npos; at = bytes.find("fmt ", at + 1)) {
        if (bytes.size() - at < 8 + 16) break;
        if (u32At(bytes, at + 4) >= 16 && u16At(bytes, at + 8) == 1 && u16At(bytes, at + 10) == 1 &&
            u16At(bytes, at + 22) == 16 && u32At(bytes, at + 12) == rate)
            return true;
    }
    return false;
}

void checkReader(std::string_view bytes) {
    const auto parsed = FlacEncoder::parseCanonicalWAV(bytes);
    if (!parsed) {
        require(!FlacEncoder::encodeWAV(bytes));
        return;
    }
    require(bytes.size() >= 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE");
    require(parsed->sampleRate > 0 && parsed->sampleRate <= 0xFFFFFFFF);
    require(parsed->samples.size() <= (bytes.size() - 44) / 2);
    require(samplesComeFromADataChunk(bytes, parsed->samples));
    require(rateComesFromAFmtChunk(bytes, parsed->sampleRate));
    const auto flac = FlacEncoder::encodeWAV(bytes);
    require(flac.has_value() == FlacEncoder::canEncode(parsed->sampleRate));
    if (flac) require(flac->size() >= 42 && flac->substr(0, 4) == "fLaC");
}

void checkGateDecoding(std::string_view bytes) {
    const std::vector<float> samples = AudioGate::decodePCM16(bytes);
    require(samples.size() == (bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        require(samples[i] == static_cast<float>(static_cast<std::int16_t>(u16At(bytes, 44 + 2 * i))) / 32767.0f);
        require(samples[i] >= -32768.0f / 32767.0f && samples[i] <= 1.0f);
    }
    require(AudioGate::hasSpeech(bytes) == AudioGate::hasSpeech(samples));
    require(AudioGate::speechSeconds(samples) <= static_cast<double>(samples.size()) / 16000.0);
    const bool notify = QuietMicPolicy::shouldNotify(bytes);
    require(notify == (!samples.empty() && QuietMicPolicy::shouldNotify(AudioNormalize::peak(samples),
                                                                       static_cast<double>(samples.size()) / 16000.0)));
}

void checkWriterRoundTrip(std::string_view bytes) {
    if (bytes.size() < 8) return;
    // The first four bytes choose the rate and the gain; the rest are float samples.
    const std::int64_t rate = u16At(bytes, 0) * 4 + 1;
    const float gain = static_cast<float>(u16At(bytes, 2)) / 4096.0f;
    std::vector<float> samples((bytes.size() - 4) / 4);
    std::memcpy(samples.data(), bytes.data() + 4, samples.size() * sizeof(float));
    const std::string wav = WAVEncoder::encode(samples, rate, gain);
    require(wav.size() == 44 + 2 * samples.size());
    const auto parsed = FlacEncoder::parseCanonicalWAV(wav);
    require(parsed && parsed->sampleRate == rate && parsed->samples.size() == samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int16_t value = parsed->samples[i];
        require(value != -32768);
        require(value == static_cast<std::int16_t>(u16At(wav, 44 + 2 * i)));
        const float v = gain * samples[i];
        if (std::isnan(v) || v >= 1) require(value == 32767);
        else if (v <= -1) require(value == -32767);
        else require(std::fabs(static_cast<float>(value) - v * 32767.0f) < 1.0f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkReader(bytes);
    checkGateDecoding(bytes);
    checkWriterRoundTrip(bytes);
    return 0;
}
