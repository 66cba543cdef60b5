/*
 * Turns the bytes of a WAV or FLAC file into 16-bit mono samples at 16 kHz. samples() picks a
 * reader by the first four bytes; the reader yields a Mono at the file's own rate with the
 * channels averaged, and at16k then resamples it and converts it to integers. Both readers stop at
 * frameLimit, so the memory used does not depend on the length a file claims. A result without
 * samples becomes nothing, so a caller that gets a list gets at least one sample.
 */
#include "Support/TestBackend/TestBackendHeardAudio.hpp"

#include "Support/TestBackend/TestBackendAudioLength.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace scrivet::test {
namespace HeardAudio {
namespace {

constexpr double targetRate = 16000;

// Mono samples at their own rate, full scale ±1 (a 16-bit sample over 32768).
struct Mono {
    std::vector<float> samples;
    // Zero until a FLAC frame has been decoded; write() relies on that to tell the first frame
    // from a change of rate.
    double rate = 0;
};

// The frames decoded at most: maxSeconds, and never more than maxSeconds at 48 kHz, so a FLAC stream
// of a high rate that packs much sound into few bytes cannot take much memory.
std::size_t frameLimit(double rate) { return static_cast<std::size_t>(maxSeconds * std::min(rate, 48000.0)); }

// One sample of `bits` bits at `at`: little-endian integer PCM (8 bits unsigned) or float.
double wavSample(const unsigned char* at, std::uint32_t format, std::uint32_t bits) {
    if (format == 3 && bits == 32) {
        float value = 0;
        // Copied rather than cast, since the sample may lie at an address not aligned for a float.
        std::memcpy(&value, at, 4);
        return value;
    }
    // wavMono lets only 32 and 64 bits through for floats, so this one is 64 bits wide.
    if (format == 3) {
        double value = 0;
        std::memcpy(&value, at, 8);
        return value;
    }
    // Silence is 128 here: 0 gives -1 and 255 gives 127/128.
    if (bits == 8) return (static_cast<int>(at[0]) - 128) / 128.0;
    std::uint32_t raw = 0;
    const auto bytes = bits / 8;
    for (std::uint32_t i = 0; i < bytes; ++i) raw |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    // With the sign bit on top, one divisor serves all widths: the 16-bit 0x4000 becomes
    // 0x40000000, which is 0.5, and 0x8000 becomes -1. The shift stays below 32 because 8 bits
    // returned above.
    raw <<= 32 - bits; // the sign bit on top
    return static_cast<double>(static_cast<std::int32_t>(raw)) / 2147483648.0;
}

std::optional<Mono> wavMono(std::string_view wav) {
    const auto layout = AudioLength::wavLayout(wav);
    if (!layout) return std::nullopt;
    const auto bits = layout->bitsPerSample;
    const bool known = layout->format == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                           : (bits == 32 || bits == 64);
    // Frames must be packed without padding, as 16-bit stereo is with 2 × 2 = 4 bytes; the sample
    // offsets below then stay within each frame.
    if (!known || layout->blockAlign != layout->channels * (bits / 8)) return std::nullopt;
    // The division drops an incomplete last frame. At 44.1 kHz up to 600 × 44100 = 26,460,000
    // frames are kept; at 96 kHz the limit is 600 × 48000 = 28,800,000, which is 300 seconds.
    const std::size_t frames = std::min(layout->data.size() / layout->blockAlign, frameLimit(layout->rate));
    Mono mono{std::vector<float>(frames), static_cast<double>(layout->rate)};
    const auto* bytes = reinterpret_cast<const unsigned char*>(layout->data.data());
    for (std::size_t frame = 0; frame < frames; ++frame) {
        double sum = 0;
        for (std::uint32_t channel = 0; channel < layout->channels; ++channel)
            sum += wavSample(bytes + frame * layout->blockAlign + channel * (bits / 8), layout->format, bits);
        mono.samples[frame] = static_cast<float>(sum / layout->channels);
    }
    return mono;
}

// libFLAC reading from memory, averaging the channels of every frame until the limit.
struct FlacReading {
    // What the decoder has not read yet; read() cuts the front off as it hands bytes over.
    std::string_view bytes;
    Mono mono;

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* count,
                                              void* client) {
        // The callbacks are static to fit the C interface, so the object travels as the client
        // pointer. `count` brings in the buffer's room and takes back the bytes delivered.
        auto& self = *static_cast<FlacReading*>(client);
        if (self.bytes.empty()) {
            *count = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *count = std::min(*count, self.bytes.size());
        std::memcpy(buffer, self.bytes.data(), *count);
        self.bytes.remove_prefix(*count);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* client) {
        auto& self = *static_cast<FlacReading*>(client);
        const auto& header = frame->header;
        if (header.channels == 0 || header.sample_rate == 0 || header.bits_per_sample == 0 ||
            (self.mono.rate != 0 && self.mono.rate != header.sample_rate))
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // a changing rate: what came before is kept
        self.mono.rate = header.sample_rate;
        // Dividing by full scale times channels averages and scales at once: for 16-bit stereo
        // 32768 × 2 = 65536, so two samples of 16384 give 0.5.
        const double scale = std::ldexp(1.0, static_cast<int>(header.bits_per_sample) - 1) * header.channels;
        // The inner min keeps the unsigned subtraction from wrapping below zero.
        const std::size_t room = frameLimit(self.mono.rate) - std::min(frameLimit(self.mono.rate), self.mono.samples.size());
        const std::size_t count = std::min<std::size_t>(header.blocksize, room);
        for (std::size_t i = 0; i < count; ++i) {
            double sum = 0;
            for (unsigned channel = 0; channel < header.channels; ++channel) sum += channels[channel][i];
            self.mono.samples.push_back(static_cast<float>(sum / scale));
        }
        // Being cut short means the limit is reached. A frame that fits exactly continues, and the
        // next one finds no room and stops the decoding.
        return count < header.blocksize ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                        : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // The decoder skips a damaged frame and looks for the next: nothing to keep.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

std::optional<Mono> flacMono(std::string_view flac) {
    std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(FLAC__stream_decoder_new(),
                                                                                          &FLAC__stream_decoder_delete);
    if (!decoder) return std::nullopt;
    FlacReading reading{flac, {}};
    // Without seek, tell, length and end-of-file callbacks the stream is read front to back; no
    // metadata callback is needed, as write() takes rate and width from each frame's header.
    if (FLAC__stream_decoder_init_stream(decoder.get(), FlacReading::read, nullptr, nullptr, nullptr, nullptr,
                                         FlacReading::write, nullptr, FlacReading::error,
                                         &reading) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::nullopt;
    // The result is not checked, because write() aborts on purpose at the limit or on a new rate,
    // and the samples kept until then still count.
    FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    FLAC__stream_decoder_finish(decoder.get());
    // A damaged frame is skipped by the decoder: what was decoded is heard, unless nothing was.
    if (reading.mono.samples.empty()) return std::nullopt;
    return std::move(reading.mono);
}

// Needs at least one sample, or size() - 1 would wrap; samples() checks that first. Each output
// sample blends the two input samples around its position: at 44.1 kHz the step is 2.75625, so
// output 1 takes 0.24375 of sample 2 and 0.75625 of sample 3.
std::vector<std::int16_t> at16k(const Mono& mono) {
    const double step = mono.rate / targetRate;
    const auto count = static_cast<std::size_t>(static_cast<double>(mono.samples.size()) / step);
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(i) * step;
        const auto before = std::min(static_cast<std::size_t>(position), mono.samples.size() - 1);
        // Past the last sample there is no neighbour, so the last one is used for both sides, as
        // happens at the end of an 8 kHz recording.
        const auto after = std::min(before + 1, mono.samples.size() - 1);
        const double fraction = position - static_cast<double>(before);
        double value = mono.samples[before] * (1 - fraction) + mono.samples[after] * fraction;
        // A float WAV can hold NaN or infinity; clamp would let NaN through to lround, which has
        // no defined result for it.
        if (!std::isfinite(value)) value = 0;
        // Full scale 1.0 gives 32768, one more than 16 bits hold, hence the cap; -1.0 gives
        // -32768, which fits.
        out[i] = static_cast<std::int16_t>(std::min(std::lround(std::clamp(value, -1.0, 1.0) * 32768), 32767L));
    }
    return out;
}

} // namespace

std::optional<std::vector<std::int16_t>> samples(std::string_view audio) {
    std::optional<Mono> mono;
    if (audio.substr(0, 4) == "RIFF") mono = wavMono(audio);
    else if (audio.substr(0, 4) == "fLaC") mono = flacMono(audio);
    if (!mono || mono->samples.empty()) return std::nullopt;
    auto out = at16k(*mono);
    // A very short recording can vanish in resampling: two samples at 48 kHz make 2 / 3, cut to 0.
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace HeardAudio

} // namespace scrivet::test
