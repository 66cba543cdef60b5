#pragma once
// Synthetic scenes for the hole patcher: headset audio with a dropout and the backstop recording of the
// same sound at a known offset, and anchor segments whose envelope correlation is designed.

#include "AudioTestSignals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace scrivet::testsupport {

// Noise under syllable-like bursts: per 20 ms frame an amplitude, loud runs of 3 to 10 frames between
// quiet runs of 1 to 4, so that both the envelope and the samples have one clear alignment.
inline std::vector<float> burstyNoise(std::size_t count, std::uint64_t seed) {
    TestRandom random(seed);
    std::vector<float> out(count);
    std::size_t i = 0;
    bool loud = true;
    while (i < count) {
        const std::size_t frames = loud ? 3 + random.next() % 8 : 1 + random.next() % 4;
        for (std::size_t f = 0; f < frames && i < count; ++f) {
            const double amplitude = loud ? 0.08 + 0.3 * random.unit() : 0.005 + 0.01 * random.unit();
            for (std::size_t s = 0; s < 320 && i < count; ++s, ++i)
                out[i] = static_cast<float>(amplitude * (2 * random.unit() - 1));
        }
        loud = !loud;
    }
    return out;
}

// One hole as the owner hands it over: the headset's pre (6,400 samples), the zeros, a 192-sample edge,
// and a backstop window of pre + 640 + h + e + 640 samples in which the hole's audio starts
// `trueOffset` samples after the expected index pre + 640. The backstop is the headset's sound at
// `backstopScale` plus its own noise.
struct HoleScene {
    static constexpr int pre = 6400;
    static constexpr int margin = 640;
    std::vector<float> hole, rightEdge, primaryPre, window, preceding;
    int holeIndex = pre + margin;
    int trueStart = 0; // where the hole's audio really starts in the window

    HoleScene(int holeLength, int trueOffset, std::uint64_t seed, int edgeLength = 192, float backstopScale = 0.5f,
              int preLength = pre) {
        const int sourceHole = std::max(preLength, pre) + 2000;
        const auto source = burstyNoise(static_cast<std::size_t>(sourceHole + holeLength + edgeLength + 4000), seed);
        hole.assign(static_cast<std::size_t>(holeLength), 0.0f);
        rightEdge.assign(source.begin() + sourceHole + holeLength, source.begin() + sourceHole + holeLength + edgeLength);
        primaryPre.assign(source.begin() + sourceHole - preLength, source.begin() + sourceHole);
        preceding.assign(source.begin() + sourceHole - 3200, source.begin() + sourceHole);
        trueStart = holeIndex + trueOffset;
        const int shift = sourceHole - trueStart;
        const auto noise = whiteNoise(static_cast<std::size_t>(pre + 2 * margin + holeLength + edgeLength), 0.003, seed + 1);
        window.resize(noise.size());
        for (std::size_t k = 0; k < window.size(); ++k)
            window[k] = backstopScale * source[k + static_cast<std::size_t>(shift)] + noise[k];
    }

    // Overwrites the backstop from the aligned hole start on (the hole and then the edge).
    void setBackstopFromHole(const std::vector<float>& samples) {
        std::copy(samples.begin(), samples.end(), window.begin() + trueStart);
    }
};

// An anchor measurement: a headset tail of n frames and a backstop segment on the same 320-sample grid.
// Segment sample i is W[i ÷ 320] × sign noise; the tail carries the segment's sign noise where the
// tail really ends (`tailIndex` − D), so the sample search always finds the true alignment and the
// envelope correlation at the coarse lag is what the amplitudes make it.
struct AnchorScene {
    std::vector<float> tail, segment;
    std::int64_t segmentStartNanos = 0;
    std::int64_t tailEndNanos = 0;
};

// The tail is the segment's own audio (bursty) ending `offset` samples before where its stamps put it.
inline AnchorScene sameSoundAnchor(int offset, std::uint64_t seed, int tailLength = 6400, int segmentLength = 20800) {
    AnchorScene scene;
    scene.segment = burstyNoise(static_cast<std::size_t>(segmentLength), seed);
    const int tailIndex = segmentLength / 2 + tailLength / 2;
    const int trueEnd = tailIndex - offset;
    scene.tail.assign(scene.segment.begin() + trueEnd - tailLength, scene.segment.begin() + trueEnd);
    scene.segmentStartNanos = 1'000'000'000;
    scene.tailEndNanos = scene.segmentStartNanos + std::int64_t{tailIndex} * 62'500;
    return scene;
}

// Envelopes with designed correlations: the tail's frame amplitudes follow a centred ±1 pattern a; the
// segment's frames are flat except where the tail's frames would lie at lag k, which get a × weight
// (plus an orthogonal pattern to make the correlation at lag `peakLag` exactly `weights[0].second`).
struct DesignedLag {
    int lag;
    double correlation;
};

inline std::vector<double> centredUnit(std::vector<double> v) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double norm = 0;
    for (double& x : v) {
        x -= mean;
        norm += x * x;
    }
    for (double& x : v) x /= std::sqrt(norm);
    return v;
}

inline AnchorScene designedAnchor(const std::vector<DesignedLag>& lags, std::uint64_t seed, int frames = 100) {
    TestRandom random(seed);
    std::vector<double> a(static_cast<std::size_t>(frames)), b(a.size());
    for (auto& x : a) x = random.next() & 1 ? 1.0 : -1.0;
    for (auto& x : b) x = random.next() & 1 ? 1.0 : -1.0;
    a = centredUnit(a);
    // b orthogonal to a, then unit.
    b = centredUnit(b);
    double dot = 0;
    for (std::size_t f = 0; f < a.size(); ++f) dot += a[f] * b[f];
    for (std::size_t f = 0; f < a.size(); ++f) b[f] -= dot * a[f];
    b = centredUnit(b);

    const int margin = 24; // frames beyond the ±20-lag search on either side
    const int q0 = margin; // first frame of the candidate at lag 0
    const int totalFrames = q0 + frames + margin;
    const double scale = 0.02 * std::sqrt(static_cast<double>(frames));
    std::vector<double> amplitude(static_cast<std::size_t>(totalFrames), 0.1);
    double rest = 1;
    for (const auto& designed : lags) {
        for (int f = 0; f < frames; ++f) amplitude[static_cast<std::size_t>(q0 - designed.lag + f)] += scale * designed.correlation * a[static_cast<std::size_t>(f)];
        rest -= designed.correlation * designed.correlation;
    }
    const int peakLag = lags.front().lag;
    for (int f = 0; f < frames; ++f)
        amplitude[static_cast<std::size_t>(q0 - peakLag + f)] += scale * std::sqrt(std::max(0.0, rest)) * b[static_cast<std::size_t>(f)];

    AnchorScene scene;
    scene.segment.resize(static_cast<std::size_t>(totalFrames) * 320);
    for (std::size_t i = 0; i < scene.segment.size(); ++i)
        scene.segment[i] = static_cast<float>(amplitude[i / 320] * (random.next() & 1 ? 1.0 : -1.0));
    const int tailStart = (q0 - peakLag) * 320;
    scene.tail.resize(static_cast<std::size_t>(frames) * 320);
    for (std::size_t i = 0; i < scene.tail.size(); ++i) {
        const float sign = scene.segment[static_cast<std::size_t>(tailStart) + i] >= 0 ? 1.0f : -1.0f;
        scene.tail[i] = static_cast<float>(0.1 + scale * a[i / 320]) * sign;
    }
    const int tailIndex = (q0 + frames) * 320;
    scene.segmentStartNanos = 5'000'000'000;
    scene.tailEndNanos = scene.segmentStartNanos + std::int64_t{tailIndex} * 62'500;
    return scene;
}

// A monotonic clock for the patcher that advances `step` nanoseconds on every reading, counting them.
struct SteppingClock {
    std::int64_t now = 0;
    std::int64_t step = 0;
    int readings = 0;
    std::int64_t operator()() {
        ++readings;
        const std::int64_t value = now;
        now += step;
        return value;
    }
};

} // namespace scrivet::testsupport
