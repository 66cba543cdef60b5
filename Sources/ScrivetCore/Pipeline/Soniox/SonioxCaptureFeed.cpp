/*
 * Keeps captured sample blocks back until their fate is known, then hands them out unchanged,
 * replaced or cut at a frame. While holding_ is true, audio() stores copies; once it drops,
 * nothing here raises it again and later blocks go straight through as views. The hold ends when
 * heldFrames_ reaches releaseFrames_, or earlier through replaceHeld(), bridgeResolved() or
 * splice(). Under the revoke policy, reaching the limit discards the held audio and sets
 * overflowed_, after which the feed gives out no more samples. committedFrames_ grows only by
 * samples handed out.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

std::vector<SonioxCanonicalBlock> SonioxFeedOutput::copies() const {
    std::vector<SonioxCanonicalBlock> out;
    forEach([&](const SonioxBlockView& view) {
        out.push_back({std::vector<float>(view.samples.begin(), view.samples.end()), view.captureStartNanos});
    });
    return out;
}

SonioxCaptureFeed::SonioxCaptureFeed(bool bridged, std::int64_t releaseFrames, BridgeOverflowPolicy overflowPolicy)
    : holding_(bridged), releaseFrames_(std::max<std::int64_t>(releaseFrames, 1)), overflowPolicy_(overflowPolicy) {}

void SonioxCaptureFeed::count(const std::vector<SonioxCanonicalBlock>& blocks) {
    for (const auto& block : blocks) committedFrames_ += static_cast<std::int64_t>(block.samples.size());
}

std::vector<SonioxCanonicalBlock> SonioxCaptureFeed::releaseHeld() {
    std::vector<SonioxCanonicalBlock> out = std::move(held_);
    // A moved-from vector has no specified content, so clear() is what makes held_ empty.
    held_.clear();
    heldFrames_ = 0;
    holding_ = false;
    count(out);
    return out;
}

SonioxFeedOutput SonioxCaptureFeed::audio(std::span<const float> samples, std::uint64_t captureStartNanos) {
    SonioxFeedOutput out;
    // This test has to come before the holding_ one: a revoked feed has holding_ false too and
    // would otherwise pass its audio on.
    if (overflowed_) return out;
    if (!holding_) {
        committedFrames_ += static_cast<std::int64_t>(samples.size());
        out.passed = SonioxBlockView{samples, captureStartNanos};
        return out;
    }
    // The span belongs to the caller, so a block that waits here needs its own copy of the
    // samples.
    held_.push_back({std::vector<float>(samples.begin(), samples.end()), captureStartNanos});
    heldFrames_ += static_cast<std::int64_t>(samples.size());
    // The block that reaches the limit is part of the release. With a limit of 72000 and blocks of
    // 1600, 44 blocks hold 70400 and stay; the 45th makes 72000 and all 45 go out.
    if (heldFrames_ < releaseFrames_) return out;
    if (overflowPolicy_ == BridgeOverflowPolicy::release) {
        out.blocks = releaseHeld();
    } else {
        // The dropped samples were not counted yet, so committedFrames_ needs no correction.
        overflowed_ = true;
        held_.clear();
        heldFrames_ = 0;
        holding_ = false;
    }
    return out;
}

// Cuts the replacement wherever a held block ends, so that each piece takes its time from one held
// block. With held blocks of 100 samples at times A and B, a first replacement block of 150 gives
// samples 0-99 at A and 100-149 at B. A second one of 100 gives 50 samples at B + 50 × 62,500 ns,
// and its last 50 keep the block's own time, moved on by 50 samples.
std::vector<SonioxCanonicalBlock> SonioxCaptureFeed::restampFromHeld(const std::vector<SonioxCanonicalBlock>& replacement,
                                                                     const std::vector<SonioxCanonicalBlock>& held) {
    if (held.empty()) return replacement;
    std::vector<std::size_t> starts;
    std::size_t heldTotal = 0;
    for (const auto& block : held) {
        starts.push_back(heldTotal);
        heldTotal += block.samples.size();
    }
    std::vector<SonioxCanonicalBlock> out;
    std::size_t offset = 0; // of the current replacement block's first sample, from the first held sample
    for (const auto& block : replacement) {
        const std::size_t size = block.samples.size();
        std::size_t index = 0; // within the replacement block
        if (offset >= heldTotal) {
            out.push_back(block);
            offset += size;
            continue;
        }
        while (index < size && offset + index < heldTotal) {
            const std::size_t position = offset + index;
            // The held block covering `position`: the last one starting at or before it.
            const auto covering =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
            // starts[0] is 0, so the search result is at least one and the subtraction cannot
            // wrap. An empty held block shares its start with the next one and the later of the
            // two is chosen, so coverEnd lies past position and the loop moves on.
            const std::size_t coverEnd = starts[covering] + held[covering].samples.size();
            const std::size_t pieceLength = std::min(size - index, coverEnd - position);
            out.push_back({std::vector<float>(block.samples.begin() + static_cast<std::ptrdiff_t>(index),
                                              block.samples.begin() + static_cast<std::ptrdiff_t>(index + pieceLength)),
                           held[covering].captureStartNanos + (position - starts[covering]) * sonioxNanosPerSample});
            index += pieceLength;
        }
        if (index < size) {
            out.push_back({std::vector<float>(block.samples.begin() + static_cast<std::ptrdiff_t>(index), block.samples.end()),
                           block.captureStartNanos + index * sonioxNanosPerSample});
        }
        offset += size;
    }
    return out;
}

SonioxCaptureFeed::ReplaceOutcome SonioxCaptureFeed::replaceHeld(const std::vector<SonioxCanonicalBlock>& replacement) {
    if (overflowed_) return {ReplaceOutcome::Kind::overflowed, {}};
    if (!holding_) return {ReplaceOutcome::Kind::refusedAfterRelease, {}};
    // Needs held_ intact for its times, so the clearing comes after.
    auto blocks = restampFromHeld(replacement, held_);
    held_.clear();
    heldFrames_ = 0;
    holding_ = false;
    count(blocks);
    return {ReplaceOutcome::Kind::applied, std::move(blocks)};
}

std::vector<SonioxCanonicalBlock> SonioxCaptureFeed::bridgeResolved() {
    if (!holding_ || overflowed_) return {};
    return releaseHeld();
}

// Keeps the first toFrame held samples and continues with firstSamples at cutoverNanos. With two
// held blocks of 1000 and toFrame 1500, the first stays whole and the second is cut to 500. If the
// hold has already ended, toFrame has no effect and only firstSamples goes out.
std::vector<SonioxCanonicalBlock> SonioxCaptureFeed::splice(std::int64_t toFrame, std::uint64_t cutoverNanos,
                                                            std::span<const float> firstSamples) {
    if (overflowed_) return {};
    std::vector<SonioxCanonicalBlock> out;
    if (!holding_) {
        out.push_back({std::vector<float>(firstSamples.begin(), firstSamples.end()), cutoverNanos});
        count(out);
        return out;
    }
    // A negative cut counts as 0, which drops all the held audio.
    std::int64_t remaining = std::max<std::int64_t>(toFrame, 0);
    for (auto& block : held_) {
        if (remaining <= 0) break;
        const auto size = static_cast<std::int64_t>(block.samples.size());
        if (size <= remaining) {
            remaining -= size;
            out.push_back(std::move(block));
        } else {
            block.samples.resize(static_cast<std::size_t>(remaining));
            remaining = 0;
            out.push_back(std::move(block));
        }
    }
    held_.clear();
    heldFrames_ = 0;
    holding_ = false;
    if (!firstSamples.empty()) out.push_back({std::vector<float>(firstSamples.begin(), firstSamples.end()), cutoverNanos});
    count(out);
    return out;
}

std::int16_t SonioxPCMConversion::sampleToInt16(float x) {
    // The comparison is negated because NaN fails every ordered comparison and so lands here as
    // well.
    if (!(x >= -1.0f)) return -32767; // below -1, and NaN
    // The float product, rounded half away from zero: exact in double, and quicker than lround.
    const double scaled = static_cast<double>(std::min(x, 1.0f) * 32767.0f);
    // The cast truncates toward zero, so the added half does the rounding: 0.5 scales to 16383.5
    // and becomes 16384, and -0.5 becomes -16384. At 1.0 the sum is 32767.5, which still truncates
    // into range.
    return static_cast<std::int16_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

std::vector<std::int16_t> SonioxPCMConversion::floatToInt16(std::span<const float> samples) {
    std::vector<std::int16_t> out(samples.size());
    floatToInt16(samples, out);
    return out;
}

std::size_t SonioxPCMConversion::floatToInt16(std::span<const float> samples, std::span<std::int16_t> into) {
    const std::size_t n = std::min(samples.size(), into.size());
    for (std::size_t i = 0; i < n; ++i) into[i] = sampleToInt16(samples[i]);
    return n;
}

} // namespace scrivet
