#pragma once
// Between the capture and the PCM ring: the feed holds audio back while a Bluetooth bridge may still
// replace it, and the conversion turns float samples into the stream's 16-bit samples.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scrivet {

// One sample at 16 kHz, in nanoseconds.
inline constexpr std::uint64_t sonioxNanosPerSample = 62'500;

struct SonioxCanonicalBlock {
    std::vector<float> samples;
    std::uint64_t captureStartNanos = 0;
    bool operator==(const SonioxCanonicalBlock&) const = default;
};

// A block the caller still owns: what the feed hands straight back while it is not holding, so the
// capture path copies nothing.
struct SonioxBlockView {
    std::span<const float> samples;
    std::uint64_t captureStartNanos = 0;
};

// What one call of the feed hands out to stream, in order: either the caller's own block, or blocks
// the feed owned (held audio, a replacement, a splice).
struct SonioxFeedOutput {
    std::optional<SonioxBlockView> passed;
    std::vector<SonioxCanonicalBlock> blocks;

    bool empty() const { return !passed && blocks.empty(); }
    template <class F> void forEach(F&& visit) const {
        if (passed) visit(*passed);
        for (const auto& block : blocks) visit(SonioxBlockView{block.samples, block.captureStartNanos});
    }
    // Copies of every block handed out (tests and logs).
    std::vector<SonioxCanonicalBlock> copies() const;
};

class SonioxCaptureFeed {
public:
    static constexpr std::int64_t defaultBridgeReleaseFrames = 72000;

    enum class BridgeOverflowPolicy { release, revoke };

    struct ReplaceOutcome {
        enum class Kind { applied, refusedAfterRelease, overflowed };
        Kind kind = Kind::applied;
        std::vector<SonioxCanonicalBlock> blocks; // only for `applied`
        bool operator==(const ReplaceOutcome&) const = default;
    };

    // A `releaseFrames` below 1 becomes 1.
    SonioxCaptureFeed(bool bridged, std::int64_t releaseFrames, BridgeOverflowPolicy overflowPolicy);

    // Allocates nothing while not holding: the caller's block comes back as a view.
    SonioxFeedOutput audio(std::span<const float> samples, std::uint64_t captureStartNanos);
    ReplaceOutcome replaceHeld(const std::vector<SonioxCanonicalBlock>& replacement);
    std::vector<SonioxCanonicalBlock> bridgeResolved();
    std::vector<SonioxCanonicalBlock> stopped() { return bridgeResolved(); }
    std::vector<SonioxCanonicalBlock> splice(std::int64_t toFrame, std::uint64_t cutoverNanos,
                                             std::span<const float> firstSamples);

    // The replacement laid over the held blocks' sample offsets and stamped with their times.
    static std::vector<SonioxCanonicalBlock> restampFromHeld(const std::vector<SonioxCanonicalBlock>& replacement,
                                                             const std::vector<SonioxCanonicalBlock>& held);

    std::int64_t committedFrames() const { return committedFrames_; }
    bool overflowed() const { return overflowed_; }
    bool isHolding() const { return holding_; }
    std::int64_t heldFrames() const { return heldFrames_; }
    std::int64_t releaseFrames() const { return releaseFrames_; }

private:
    std::vector<SonioxCanonicalBlock> releaseHeld();
    void count(const std::vector<SonioxCanonicalBlock>& blocks);

    bool holding_;
    std::vector<SonioxCanonicalBlock> held_;
    std::int64_t heldFrames_ = 0;
    std::int64_t releaseFrames_;
    BridgeOverflowPolicy overflowPolicy_;
    std::int64_t committedFrames_ = 0;
    bool overflowed_ = false;
};

namespace SonioxPCMConversion {
// min(x, 1) × 32767 rounded half away from zero for x ≥ -1; below -1 and NaN give -32767.
std::int16_t sampleToInt16(float x);
std::vector<std::int16_t> floatToInt16(std::span<const float> samples);
// Converts min(source, buffer) samples into the caller's buffer and returns that count; allocates
// nothing.
std::size_t floatToInt16(std::span<const float> samples, std::span<std::int16_t> into);
} // namespace SonioxPCMConversion

} // namespace scrivet
