/*
 * Builds short mono sounds from sine tones and scales them to a volume. synthesize() turns a name
 * into tones; render() adds these into one buffer and brings its loudest sample to `peak`, so
 * levels matter only relative to each other. Nothing here keeps state between calls.
 */
#include "Platform/Linux/Sound/FeedbackSounds.hpp"

#include "Platform/Sound/SoundPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet::FeedbackSounds {

namespace {

// One tone of a sound: a sine gliding from `fromHz` to `toHz`, with an octave above it at `octave`
// of its level, an exponential decay (none when 0), and raised-cosine edges.
struct Tone {
    double start = 0;   // seconds
    double length = 0;  // seconds
    double fromHz = 0;
    double toHz = 0;
    double decay = 0;   // time constant in seconds
    double octave = 0;
};

constexpr double attackSeconds = 0.003;
constexpr double releaseSeconds = 0.010;

// A raised-cosine ramp from 0 at i == 0 to 1 at i == n.
double ramp(std::size_t i, std::size_t n) {
    if (i >= n) return 1;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(n));
}

std::vector<float> render(std::initializer_list<Tone> tones) {
    double end = 0;
    for (const auto& tone : tones) end = std::max(end, tone.start + tone.length);
    // Sized by the tone that ends last, so tones may overlap or leave silent gaps: an end at 0.25
    // s takes 11025 samples.
    std::vector<double> mix(std::size_t(std::ceil(end * sampleRate)), 0.0);
    const auto attack = std::size_t(attackSeconds * sampleRate);
    const auto release = std::size_t(releaseSeconds * sampleRate);
    for (const auto& tone : tones) {
        const auto first = std::size_t(tone.start * sampleRate);
        // Keeps the writes inside the buffer however start and length were rounded.
        const auto count = std::min(std::size_t(tone.length * sampleRate), mix.size() - first);
        double phase = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double t = double(i) / sampleRate;
            const double hz = tone.fromHz + (tone.toHz - tone.fromHz) * double(i) / double(count);
            // Fades in over 132 samples and out over 441; the last sample, i == count - 1, gets
            // level 0.
            double level = ramp(i, attack) * ramp(count - 1 - i, release);
            if (tone.decay > 0) level *= std::exp(-t / tone.decay);
            mix[first + i] += level * (std::sin(phase) + tone.octave * std::sin(2 * phase));
            // The phase is summed step by step because the pitch glides: sin(2π·hz·t) with a
            // changing hz would end Pop's glide at 0 Hz instead of 260.
            phase += 2 * std::numbers::pi * hz / sampleRate;
        }
    }
    double loudest = 0;
    for (const double s : mix) loudest = std::max(loudest, std::abs(s));
    std::vector<float> samples(mix.size());
    // A silent mix stays at zeros instead of dividing by 0.
    if (loudest > 0)
        std::transform(mix.begin(), mix.end(), samples.begin(), [&](double s) { return float(s * peak / loudest); });
    return samples;
}

} // namespace

std::vector<float> synthesize(std::string_view name) {
    if (name == FeedbackSoundName::tink) return render({{0, 0.18, 2100, 2100, 0.035, 0.2}});
    if (name == FeedbackSoundName::pop) return render({{0, 0.05, 520, 260, 0.012, 0.1}});
    if (name == FeedbackSoundName::funk)
        return render({{0, 0.12, 440, 440, 0.15, 0.3}, {0.12, 0.13, 330, 330, 0.12, 0.3}});
    if (name == FeedbackSoundName::morse)
        return render({{0, 0.05, 1000, 1000, 0, 0.1}, {0.09, 0.05, 1000, 1000, 0, 0.1}});
    return {};
}

std::vector<float> scaled(std::span<const float> samples, float volume) {
    // std::clamp would pass NaN through, so it is caught first.
    const float gain = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [gain](float s) { return s * gain; });
    return out;
}

} // namespace scrivet::FeedbackSounds
