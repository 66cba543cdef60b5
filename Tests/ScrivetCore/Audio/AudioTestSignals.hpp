#pragma once
// Deterministic test signals and byte helpers shared by the audio tests.

#include <cmath>
#include <numbers>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::testsupport {

inline std::string hexBytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

inline std::string fromHex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (const char c : hex) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            out += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return out;
}

// A small deterministic generator (xorshift64*), so that every run sees the same signals.
class TestRandom {
public:
    explicit TestRandom(std::uint64_t seed) : state_(seed | 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::int16_t pcm16() { return static_cast<std::int16_t>(static_cast<std::uint16_t>(next() >> 48)); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)

private:
    std::uint64_t state_;
};

inline std::vector<float> sine(std::size_t count, double frequency, double sampleRate, double amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return out;
}

inline std::vector<float> whiteNoise(std::size_t count, double amplitude, std::uint64_t seed) {
    TestRandom random(seed);
    std::vector<float> out(count);
    for (auto& x : out) x = static_cast<float>(amplitude * (2 * random.unit() - 1));
    return out;
}

// Voiced speech-like audio: a few harmonics of a gliding pitch under a syllable envelope, breath noise,
// and pauses between phrases.
inline std::vector<float> speechLike(std::size_t count, double sampleRate, std::uint64_t seed) {
    TestRandom random(seed);
    std::vector<float> out(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double phrase = std::fmod(t, 3.0);
        const bool pause = phrase > 2.4;
        const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t) + 15 * std::sin(2 * std::numbers::pi * 3.1 * t);
        phase += 2 * std::numbers::pi * pitch / sampleRate;
        const double syllable = std::pow(std::sin(std::numbers::pi * std::fmod(t * 4.0, 1.0)), 2);
        double voiced = 0;
        for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h * (1.0 + 0.5 * std::sin(0.9 * h * t));
        const double noise = (2 * random.unit() - 1) * 0.004;
        out[i] = static_cast<float>(pause ? noise * 0.5 : 0.18 * syllable * voiced + noise);
    }
    return out;
}

} // namespace scrivet::testsupport
