/*
 * Fills holes in a headset's audio with samples from a second recording, the backstop, and keeps
 * books on what was and was not repaired. Frames go through a DropoutRepair, which asks admit for
 * a decision on a hole and sends its output through deliverTracked, where the recent tail is kept
 * for aligning patches. Before it can patch, the backstop needs an anchor (its time offset to the
 * headset, measured twice or carried over) and a check that its signal differs. Holes that cannot
 * be judged in time queue as outages and are settled later. Ending the take sets a fence, after
 * which frames are ignored, and freezes the verdict.
 */
#include "ScrivetCore/Audio/MacBridgeDropoutRepair.hpp"

#include "ScrivetCore/Audio/AudioSeam.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace scrivet {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// A sum can overflow only when both operands lie on the same side of zero, so the sign of b alone
// picks the limit. Extreme stamps stay at the limit instead of overflowing a signed type, which is
// undefined.
std::int64_t satAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? int64Max : int64Min;
    return r;
}
// A difference leaves the range upward only when b is negative: int64Max minus -1 stays int64Max,
// and int64Min minus 1 stays int64Min.
std::int64_t satSub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? int64Max : int64Min;
    return r;
}
// Operands of different sign overflow downward, operands of equal sign upward.
std::int64_t satMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? int64Min : int64Max;
    return r;
}
// Samples as nanoseconds.
std::int64_t samplesNanos(std::int64_t samples) { return satMul(samples, MacBridgeDropoutRepair::nanosPerSample); }
// Samples in milliseconds at 16 kHz, truncated.
std::int64_t samplesMs(std::int64_t samples) { return samples / 16; }

// The steady clock does not jump when the wall clock is set, so throttles and deadlines measured
// as differences hold.
std::int64_t uptimeNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The patcher's reason as an anchor attempt's; the repair line shows verification reasons by it too.
MacBridgeDropoutRepair::AnchorAttemptReason anchorReason(HolePatcher::Reason reason) {
    using R = MacBridgeDropoutRepair::AnchorAttemptReason;
    // There is no default case, so a compiler can warn about a new reason. The last case leaves
    // the switch for the return below, which gives every path a value.
    switch (reason) {
        case HolePatcher::Reason::ok: return R::ok;
        case HolePatcher::Reason::quiet: return R::quiet;
        case HolePatcher::Reason::weakPeak: return R::weakPeak;
        case HolePatcher::Reason::ambiguousRatio: return R::ambiguousRatio;
        case HolePatcher::Reason::elapsed: return R::elapsed;
        case HolePatcher::Reason::coverage: return R::coverage;
        case HolePatcher::Reason::contention: break;
    }
    return R::contention;
}

} // namespace

// A null ring becomes an empty one and a null clock becomes uptimeNanos, so the methods below use
// both unchecked. The headset epoch starts at the lowest stamp, so no outage counts as older than
// it until the first jump.
MacBridgeDropoutRepair::MacBridgeDropoutRepair(std::shared_ptr<BackstopRing> ring, std::int64_t takeStartNanos, int generation,
                                               Deliver deliver, std::int64_t initialDeliveredSamples, NowNanos nowNanos,
                                               HolePatcher patcher, std::shared_ptr<AnchorCarry> carry,
                                               std::optional<AnchorCarry::DeviceKey> carryKey)
    : ring_(ring ? std::move(ring) : std::make_shared<BackstopRing>()),
      generation_(generation),
      deliver_(std::move(deliver)),
      nowNanos_(nowNanos ? std::move(nowNanos) : NowNanos(uptimeNanos)),
      patcher_(std::move(patcher)),
      deliveredSamples_(initialDeliveredSamples),
      lastDeliveredEndNanos_(takeStartNanos),
      carry_(std::move(carry)),
      carryKey_(std::move(carryKey)),
      primaryEpochStartNanos_(int64Min) {
    // A carried offset skips the two measurements but has no epoch of this ring yet. The epoch
    // stays unpinned, and maybeDemoteOnEpochChange adopts the first one it sees instead of
    // dropping the anchor. The offset must still pass tryVerify before it is used for patches.
    if (carry_) {
        const auto seeded = carry_->seed(carryKey_);
        carrySeedOutcome_ = seeded.outcome;
        if (seeded.outcome == AnchorCarry::SeedOutcome::hit && seeded.offsetSamples) {
            anchorState_ = AnchorState::anchored;
            anchorOffsetSamples_ = *seeded.offsetSamples;
            anchorEpochPinned_ = false;
            anchorFromSeed_ = true;
        }
    }
}

// Built on first use. Its callbacks hold this, so the object must stay at its address from then
// on. They can run inside frame, reofferEvidence or finish, so state that admit reads has to be up
// to date before those calls.
DropoutRepair& MacBridgeDropoutRepair::repair() {
    if (!repair_) {
        repair_ = std::make_unique<DropoutRepair>(
            DropoutRepair::minHoleSamples, DropoutRepair::maxHoldSamples, DropoutRepair::rightEdgeSamples,
            DropoutRepair::maxEmitChunk, DropoutRepair::defaultSampleRate,
            [this](const DropoutRepair::DecisionWindow& window, bool finalOffer) { return admit(window, finalOffer); },
            [this](std::span<const float> samples, std::int64_t stamp) { deliverTracked(samples, stamp); },
            [this](std::int64_t runId, std::int64_t holeStartNanos, int samples, bool) {
                onPatchAccepted(runId, holeStartNanos, samples);
            });
    }
    return *repair_;
}

// MARK: delivery

void MacBridgeDropoutRepair::deliverTracked(std::span<const float> samples, std::int64_t captureStartNanos) {
    // Headset audio, patches and the final backstop tail all pass here, so the kept tail matches
    // what the receiver got, including repaired stretches.
    if (deliver_) deliver_(samples, captureStartNanos);
    for (const float sample : samples) {
        tail_[static_cast<std::size_t>(tailHead_)] = sample;
        tailHead_ = (tailHead_ + 1) % tailCapacity;
    }
    // The sum is made in size_t and capped before narrowing, so a very long span cannot overflow
    // the int.
    tailFill_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(tailFill_) + samples.size(), tailCapacity));
    deliveredSamples_ += static_cast<std::int64_t>(samples.size());
    // Taken from this span's own stamp, not summed over deliveries, so a jump in the stamps is
    // followed at once.
    lastDeliveredEndNanos_ = satAdd(captureStartNanos, samplesNanos(static_cast<std::int64_t>(samples.size())));
}

// Returns the newest n samples, oldest first. It does not look at tailFill_: callers must ask for
// no more than that, or stale samples come along. The added capacity keeps the index from going
// negative: with the head at 100 and n of 320, reading starts 220 before the end of the array.
std::vector<float> MacBridgeDropoutRepair::tailCopy(int n) const {
    n = std::clamp(n, 0, tailCapacity);
    std::vector<float> out(static_cast<std::size_t>(n));
    const int start = (tailHead_ - n + tailCapacity) % tailCapacity;
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = tail_[static_cast<std::size_t>((start + i) % tailCapacity)];
    return out;
}

// MARK: anchoring and verification

void MacBridgeDropoutRepair::resetAnchor() {
    // Verification holds for one offset only, so it lapses with the anchor. A disabled backstop
    // stays disabled, since a new anchor would not make its signal a different one.
    anchorState_ = AnchorState::unanchored;
    anchorFromSeed_ = false;
    alignedFailureStreak_ = 0;
    verifiedAnchor_.reset();
    if (backstopState_ == Backstop::verified) backstopState_ = Backstop::unverified;
}

// Backstop stamps from different epochs do not share an offset, so a new epoch drops the anchor.
// When the ring gives no epoch, the anchor is kept and the next call looks again.
void MacBridgeDropoutRepair::maybeDemoteOnEpochChange() {
    if (anchorState_ != AnchorState::anchored) return;
    const auto newest = ring_->tryNewestEpoch();
    if (!newest) return;
    if (!anchorEpochPinned_) {
        anchorEpoch_ = *newest;
        anchorEpochPinned_ = true;
    } else if (*newest != anchorEpoch_) {
        resetAnchor();
    }
}

// The streak is cleared by a patch or a successful verification, so only failures without such a
// success between them count. Once reanchors_ reaches maxReanchors, further failures leave the
// anchor alone.
void MacBridgeDropoutRepair::noteAlignedFailure() {
    alignedFailureStreak_ += 1;
    if (alignedFailureStreak_ >= reanchorStreak && reanchors_ < maxReanchors) {
        reanchors_ += 1;
        alignedFailureStreak_ = 0;
        resetAnchor();
    }
}

// Ties reads to the epoch the offset was measured in. Callers run maybeDemoteOnEpochChange first,
// so a carried anchor has had its chance to take an epoch.
std::optional<std::int64_t> MacBridgeDropoutRepair::readEpoch() const {
    if (anchorState_ == AnchorState::anchored) return anchorEpoch_;
    return std::nullopt;
}

// Headset time minus the offset is backstop time. With an offset of 160 samples (10 ms), a
// reference at 1000 ms and left at 640 (40 ms), the read starts at 950 ms. Anything but a complete
// read gives no window.
std::optional<std::vector<float>> MacBridgeDropoutRepair::anchoredWindow(std::int64_t referenceNanos, int left, int right) const {
    std::vector<float> out(static_cast<std::size_t>(left + right));
    const std::int64_t start = satSub(satSub(referenceNanos, samplesNanos(readOffset())), samplesNanos(left));
    if (ring_->windowTyped(start, out, readEpoch()) != BackstopRing::WindowRead::ok) return std::nullopt;
    return out;
}

// Returns whether an attempt was made, not whether it succeeded: a failed anchoring or an
// indecisive comparison also gives true. It needs a full tail, and with bypassThrottle false it
// runs at most once per verifyThrottleNanos.
bool MacBridgeDropoutRepair::tryVerify(bool bypassThrottle) {
    if (fenced_) return false;
    maybeDemoteOnEpochChange();
    if (backstopState_ != Backstop::unverified || tailFill_ != tailCapacity) return false;
    const std::int64_t now = nowNanos_();
    if (!bypassThrottle && satSub(now, lastVerifyAttemptNanos_) < verifyThrottleNanos) return false;
    // Set before the outcome is known, so an attempt that finds no readable window uses up the
    // throttle interval too.
    lastVerifyAttemptNanos_ = now;
    // Without an anchor this attempt goes to measuring one, and the comparison waits for a later
    // call.
    if (anchorState_ != AnchorState::anchored) {
        attemptAnchor(now);
        return true;
    }
    // 400 ms are 6400 samples. The window starts 440 ms before the last delivered end and holds
    // 7680 samples, so it reaches 40 ms past that end. The backstop must be that far ahead, or no
    // comparison takes place.
    const auto window = anchoredWindow(satSub(lastDeliveredEndNanos_, 400'000'000), 640, 7040);
    if (!window) return false;
    // Spent only once the window has been read, so a failed read leaves the waiting hole its one
    // unthrottled attempt.
    if (bypassThrottle && waitPin_) waitPin_->bypassSpent = true;
    const auto primaryTail = tailCopy(tailCapacity);
    switch (patcher_.verifyDistinct(primaryTail, *window, 7040, 320)) {
        case HolePatcher::Verify::identical:
            // The backstop carries the headset's very signal, so it cannot repair anything.
            backstopState_ = Backstop::disabled;
            verifiedAnchor_.reset();
            break;
        case HolePatcher::Verify::distinct:
            // From here admit can grant patches. The offset is noted with its time, so that
            // publishVerifiedAnchor can hand it on at the end of the take.
            backstopState_ = Backstop::verified;
            alignedFailureStreak_ = 0;
            verifiedAnchor_ = VerifiedAnchor{anchorOffsetSamples_, nowNanos_()};
            break;
        case HolePatcher::Verify::indecisive:
            // Only these two reasons mean the signals were compared and did not fit. The others
            // say nothing about the offset and must not wear the anchor down.
            if (patcher_.lastVerifyReason() == HolePatcher::Reason::weakPeak ||
                patcher_.lastVerifyReason() == HolePatcher::Reason::ambiguousRatio)
                noteAlignedFailure();
            break;
    }
    return true;
}

// One measurement makes only a provisional anchor. A second one in the same epoch, close to the
// first and at least anchorConfirmNanos later, makes it firm; one that disagrees takes the first
// one's place.
void MacBridgeDropoutRepair::attemptAnchor(std::int64_t now) {
    anchorAttempts_ += 1;
    const auto segment = ring_->tryLatestContiguous(anchorSegmentMinSamples, anchorSegmentMaxSamples);
    if (!segment) {
        lastAnchorReason_ = AnchorAttemptReason::coverage;
        return;
    }
    const std::int64_t t0 = nowNanos_();
    const auto m = patcher_.measureAnchor(tailCopy(tailCapacity), segment->samples, segment->startNanos,
                                          lastDeliveredEndNanos_, HolePatcher::anchorSearchSamples,
                                          -HolePatcher::anchorSearchSamples);
    lastAnchorElapsedMs_ = satSub(nowNanos_(), t0) / 1'000'000;
    maxAnchorElapsedMs_ = std::max(maxAnchorElapsedMs_, lastAnchorElapsedMs_);
    lastAnchorReason_ = anchorReason(m.reason);
    // Speech was there but did not match.
    if (m.reason == HolePatcher::Reason::weakPeak || m.reason == HolePatcher::Reason::ambiguousRatio)
        books_.anchorContentfulMisses += 1;
    // Noted even when the measurement was rejected, so the summary line can show how near it came.
    if (const auto best = patcher_.lastMeasureBestOffset()) {
        books_.lastBestOffset = *best;
        if (std::abs(std::int64_t{*best}) >= boundaryHitSamples) books_.boundaryHits += 1;
    }
    if (!m.offsetSamples) return;
    const std::int64_t g = *m.offsetSamples;
    const bool agrees = anchorState_ == AnchorState::provisional && provisionalEpoch_ == segment->epoch &&
                        std::abs(g - provisionalOffset_) <= anchorAgreementSamples;
    if (agrees) {
        // The first measurement and its time are kept here. Moving the time forward would let
        // frequent attempts put off the confirmation for good.
        if (satSub(now, provisionalAtNanos_) < anchorConfirmNanos) return;
        // Offsets of 161 and 164 give 162, and -161 and -164 give -162.
        anchorOffsetSamples_ = (g + provisionalOffset_) / 2; // truncated toward zero
        anchorEpoch_ = segment->epoch;
        anchorEpochPinned_ = true;
        anchorState_ = AnchorState::anchored;
        anchorFromSeed_ = false;
        // A record from an earlier offset must not be published as if this one had been verified.
        verifiedAnchor_.reset();
        return;
    }
    provisionalOffset_ = g;
    provisionalAtNanos_ = now;
    provisionalEpoch_ = segment->epoch;
    anchorState_ = AnchorState::provisional;
    anchorFromSeed_ = false;
}

// Runs once per take, whichever way it ends, and leaves a word on the outcome for the summary
// line. An anchor that was reset after its verification has no record left, so it is not carried
// to another take.
void MacBridgeDropoutRepair::publishVerifiedAnchor() {
    if (anchorPublished_) return;
    anchorPublished_ = true;
    if (!carry_ || !carryKey_) {
        lastCarryPublish_ = "no_key";
    } else if (!verifiedAnchor_) {
        lastCarryPublish_ = "no_record";
    } else {
        lastCarryPublish_ = carry_->publishIfNewer(*carryKey_, verifiedAnchor_->offsetSamples, verifiedAnchor_->verifiedAtNanos)
                                ? "stored"
                                : "superseded";
    }
}

// MARK: headset frames and admission

void MacBridgeDropoutRepair::frame(std::span<const float> samples, std::int64_t captureStartNanos, std::int64_t primaryEpochIn) {
    if (fenced_) return;
    if (!primaryEpochAdopted_) {
        // Nothing of the headset came before: its epoch is no jump, and a carried anchor stays.
        primaryEpochAdopted_ = true;
        primaryEpoch_ = primaryEpochIn;
    } else if (primaryEpochIn != primaryEpoch_) {
        // The headset's stamps jumped: its tail no longer follows on, and the anchor is measured again.
        tailFill_ = 0;
        tailHead_ = 0;
        primaryEpoch_ = primaryEpochIn;
        // evaluatePendingOutages uses this stamp to recognise outages from before the jump, which
        // the new anchor cannot place.
        primaryEpochStartNanos_ = captureStartNanos;
        resetAnchor();
        // The waiting hole's pin still holds the old epoch, so admit refuses it as unknownEpoch.
        // This has to happen before the new frame goes in, or the hole would be weighed against
        // audio from the other side of the jump.
        if (repair().awaitingEvidence()) repair().reofferEvidence(true);
    }
    repair().frame(samples, captureStartNanos);
    evaluatePendingOutages(false);
}

// Keyed by run and hole start, so a hole offered again keeps its first start time and epochs, and
// its deadline does not move. A different hole gets a fresh pin. The returned reference is invalid
// once waitPin_ is reset.
MacBridgeDropoutRepair::WaitPin& MacBridgeDropoutRepair::ensurePin(const DropoutRepair::DecisionWindow& window) {
    if (!waitPin_ || waitPin_->windowRunId != window.runId || waitPin_->windowStartNanos != window.holeStartNanos) {
        WaitPin pin;
        pin.windowRunId = window.runId;
        pin.windowStartNanos = window.holeStartNanos;
        pin.primaryEpoch = primaryEpoch_;
        pin.backstopEpoch = ring_->tryNewestEpoch();
        pin.waitStartNanos = nowNanos_();
        waitPin_ = pin;
    }
    return *waitPin_;
}

// Only holes that were answered with Wait at least once are counted; one decided at first sight
// just loses its pin. The deadline and final counts come on top of the patch or refuse count.
void MacBridgeDropoutRepair::recordWaitTerminal(bool patched) {
    if (waitPin_ && waitPin_->waited) {
        (patched ? books_.waitPatch : books_.waitRefuse) += 1;
        if (expiryAdjudication_) books_.waitDeadline += 1;
        if (drainAdjudication_) books_.waitFinal += 1;
        books_.waitMsMax = std::max(books_.waitMsMax, satSub(nowNanos_(), waitPin_->waitStartNanos) / 1'000'000);
    }
    waitPin_.reset();
}

// The reason is a reference to one of the counters in books_, so the total and its breakdown grow
// together. The hole is not yet booked as content or silence: it joins the pending outages to be
// judged there.
DropoutRepair::Answer MacBridgeDropoutRepair::unavailable(const DropoutRepair::DecisionWindow& window, int& reason) {
    books_.refusedUnavailable += 1;
    reason += 1;
    patchProvenance_.reset();
    classifyOutage(window.runId, window.holeStartNanos, static_cast<std::int64_t>(window.hole.size()));
    recordWaitTerminal(false);
    return DropoutRepair::Refuse{};
}

// Checks run from cheap to costly: epochs, backstop state, backstop samples, then the patcher. A
// state that can still change gets Wait, unless finalOffer is set, in which case the answer must
// be a grant or a refusal.
DropoutRepair::Answer MacBridgeDropoutRepair::admit(const DropoutRepair::DecisionWindow& window, bool finalOffer) {
    const auto h = static_cast<std::int64_t>(window.hole.size());
    const auto e = static_cast<std::int64_t>(window.edge.size());
    WaitPin& pin = ensurePin(window);
    // A fresh pin holds the current epoch, so this differs only when the headset jumped while the
    // hole was waiting.
    if (pin.primaryEpoch != primaryEpoch_) return unavailable(window, books_.unknownEpoch);
    if (const auto newest = ring_->tryNewestEpoch()) {
        // The ring may have had no epoch to give when the pin was made. The first one seen is then
        // taken as the hole's own, and only a later change refuses it.
        if (!pin.backstopEpoch) pin.backstopEpoch = *newest;
        else if (*pin.backstopEpoch != *newest) return unavailable(window, books_.unknownEpoch);
    }
    maybeDemoteOnEpochChange();
    // Waiting is pointless here: a disabled backstop does not come back, and a short tail gives
    // too little to align with.
    if (backstopState_ == Backstop::disabled || tailFill_ < minDecisionTail) return unavailable(window, books_.unknownUnverified);
    if (backstopState_ == Backstop::unverified) {
        if (finalOffer) return unavailable(window, books_.unknownUnverified);
        waitPin_->waited = true;
        return DropoutRepair::Wait{};
    }

    const int pre = std::min(tailFill_, tailCapacity);
    // Leaves 640 samples (40 ms) of slack on both sides for alignment. With pre 3200, a hole of
    // 800 and an edge of 320, the length is 5600, and the hole is expected at index pre + 640 =
    // 3840, which is 240 ms after the window's start.
    const std::int64_t length = pre + 640 + h + e + 640;
    const std::int64_t windowStart =
        satSub(satSub(window.holeStartNanos, samplesNanos(readOffset())), samplesNanos(pre + 640));
    std::vector<float> backstop(static_cast<std::size_t>(length));
    // Contention and a window that runs past the newest samples can pass with time, so they wait.
    // Samples that are too old, missing or from another epoch do not turn up later, so those are
    // refused at once.
    switch (ring_->windowTyped(windowStart, backstop, readEpoch())) {
        case BackstopRing::WindowRead::ok: break;
        case BackstopRing::WindowRead::contention:
            if (finalOffer) return unavailable(window, books_.unknownContention);
            waitPin_->waited = true;
            return DropoutRepair::Wait{};
        case BackstopRing::WindowRead::short_:
            if (finalOffer) return unavailable(window, books_.unknownRightLag);
            waitPin_->waited = true;
            return DropoutRepair::Wait{};
        case BackstopRing::WindowRead::beforeCoverage:
        case BackstopRing::WindowRead::gap: return unavailable(window, books_.unknownLeftMissing);
        case BackstopRing::WindowRead::epoch: return unavailable(window, books_.unknownEpoch);
    }

    // A continuation starts where the run's previous patch ended in the backstop.
    std::optional<int> expectedStart;
    if (window.continuation && patchProvenance_ && patchProvenance_->runId == window.runId &&
        patchProvenance_->primaryEpoch == primaryEpoch_ && patchProvenance_->backstopEpoch == anchorEpoch_) {
        // Nanoseconds times 16000 over a billion gives samples: an end 240 ms into the window is
        // index 3840. Division truncates toward zero, so the test below lets a value less than one
        // sample before the window become index 0 and drops anything earlier. A start too late for
        // the whole hole is dropped as well.
        const std::int64_t p = satMul(satSub(patchProvenance_->endNanos, windowStart), 16'000);
        if (p > -1'000'000'000) {
            const std::int64_t start = p / 1'000'000'000;
            if (start + h <= length) expectedStart = static_cast<int>(start);
        }
    }
    const auto primaryPre = tailCopy(pre);
    const auto preceding = tailCopy(std::min(tailFill_, 3200));
    auto result = patcher_.decide(window.hole, window.edge, primaryPre, backstop, pre + 640, 320, preceding, deliveredSamples_,
                                  expectedStart, expectedStart ? 640 : 0);

    if (result.refusal) {
        switch (*result.refusal) {
            case HolePatcher::Refusal::alignment:
                // Only an alignment refusal speaks against the offset. The others leave the streak
                // as it is.
                noteAlignedFailure();
                books_.refusedAlignment += 1;
                break;
            case HolePatcher::Refusal::content: books_.refusedContent += 1; break;
            case HolePatcher::Refusal::parallelZero: books_.refusedParallelZero += 1; break;
            case HolePatcher::Refusal::budget: books_.refusedBudget += 1; break;
            case HolePatcher::Refusal::elapsed: books_.refusedElapsed += 1; break;
        }
    } else if (result.patch) {
        alignedFailureStreak_ = 0;
    }
    if (result.patch) {
        // A grant is not yet a patch in the output. Where it ended is held here until
        // onPatchAccepted names the same run and hole. With an aligned start of 3850 and a hole of
        // 800, the end is 4650 samples, or 290.625 ms, into the window. The pin is kept until then
        // too.
        pendingAcceptance_.reset();
        if (result.alignedHoleStart)
            pendingAcceptance_ = PatchProvenance{window.runId, window.holeStartNanos,
                                                 satAdd(windowStart, samplesNanos(*result.alignedHoleStart + h)), primaryEpoch_,
                                                 anchorEpoch_};
        return DropoutRepair::Grant{std::move(*result.patch)};
    }
    // Time ran out: the content is judged later from the backstop.
    if (result.refusal == HolePatcher::Refusal::elapsed) return unavailable(window, books_.unknownContention);
    if (result.contentPositive) {
        books_.unrepairedPositiveSamples += h;
        escalate(window.runId, false, true, h);
    } else {
        books_.contentNegativeSamples += h;
    }
    // The next hole of this run has no patch directly before it, so it must be aligned without an
    // expected start.
    patchProvenance_.reset();
    recordWaitTerminal(false);
    return DropoutRepair::Refuse{};
}

// The granted position becomes the start for the run's next hole only if the accepted hole is the
// granted one. Otherwise the chain is cut, and the next hole is aligned from scratch.
void MacBridgeDropoutRepair::onPatchAccepted(std::int64_t runId, std::int64_t holeStartNanos, int samples) {
    books_.patchedPositiveSamples += samples;
    if (pendingAcceptance_ && pendingAcceptance_->runId == runId && pendingAcceptance_->windowStartNanos == holeStartNanos)
        patchProvenance_ = pendingAcceptance_;
    else
        patchProvenance_.reset();
    pendingAcceptance_.reset();
    recordWaitTerminal(true);
    escalate(runId, true, true, samples);
}

void MacBridgeDropoutRepair::escalate(std::int64_t runId, bool admitted, bool contentPositive, std::int64_t samples) {
    // The request stays set: a later hole that does not call for a switch does not withdraw it.
    if (escalation_.onHole(runId, admitted, contentPositive, samples, nowNanos_())) regionSwitchRequested_ = true;
}

// MARK: evidence deadline

bool MacBridgeDropoutRepair::decisionEvidenceReady() {
    const auto window = repair().pendingWindow();
    if (!window || tailFill_ < minDecisionTail) return false;
    const std::int64_t pre = std::min(tailFill_, tailCapacity);
    const auto count = pre + static_cast<std::int64_t>(window->hole.size() + window->edge.size()) + 1280;
    // Repeats the window of admit, where 1280 is the slack of both sides and 40 ms the 640 samples
    // before the tail, so the two must change together. The samples are thrown away; only whether
    // they can be read matters.
    std::vector<float> into(static_cast<std::size_t>(count));
    const std::int64_t start =
        satSub(satSub(window->holeStartNanos, samplesNanos(readOffset())), satAdd(samplesNanos(pre), 40'000'000));
    return ring_->windowTyped(start, into) == BackstopRing::WindowRead::ok;
}

void MacBridgeDropoutRepair::adjudicateEvidenceDeadline() {
    if (fenced_ || !repair().awaitingEvidence() || !waitPin_) return;
    // Until the deadline the hole is offered again without pressure, so admit may go on waiting.
    if (satSub(nowNanos_(), waitPin_->waitStartNanos) < evidenceDeadlineNanos) {
        repair().reofferEvidence(false);
        return;
    }
    // One last chance to verify the backstop, then the final offer.
    if (backstopState_ == Backstop::unverified && !waitPin_->bypassSpent && anchorState_ == AnchorState::anchored &&
        tailFill_ == tailCapacity && decisionEvidenceReady())
        tryVerify(true);
    // Raised only around the final offer, so recordWaitTerminal can tell a hole closed by the
    // deadline from one closed on its own.
    expiryAdjudication_ = true;
    repair().reofferEvidence(true);
    expiryAdjudication_ = false;
}

// MARK: outages

void MacBridgeDropoutRepair::classifyOutage(std::int64_t runId, std::int64_t holeStartNanos, std::int64_t holeSamples) {
    if (pendingOutages_.size() >= maxPendingOutages) {
        books_.contentNegativeSamples += pendingOutages_.front().samples;
        books_.droppedOutageWindows += 1;
        pendingOutages_.pop_front();
    }
    pendingOutages_.push_back(PendingOutage{runId, holeStartNanos, holeSamples, nowNanos_()});
}

// Works from the oldest outage on and stops at the first that can still wait, so younger ones wait
// behind it and escalation hears of them in queue order. Each pass removes an outage or returns,
// and with finalAttempt the queue is emptied.
void MacBridgeDropoutRepair::evaluatePendingOutages(bool finalAttempt) {
    maybeDemoteOnEpochChange();
    while (!pendingOutages_.empty()) {
        // Copied, because the entry is popped while its values are still in use.
        const PendingOutage o = pendingOutages_.front();
        const auto silent = [&] {
            books_.contentNegativeSamples += o.samples;
            pendingOutages_.pop_front();
        };
        const bool waitedLong = satSub(nowNanos_(), o.enqueuedAtNanos) >= outageWaitNanos;
        // Without a verified backstop, or from before a headset jump, an outage cannot be judged.
        // It is held up to outageWaitNanos and then booked as free of content.
        if (o.startNanos < primaryEpochStartNanos_ || backstopState_ != Backstop::verified) {
            if (!finalAttempt && !waitedLong) return;
            silent();
            continue;
        }
        const bool force = finalAttempt || waitedLong;
        // The hole is moved to backstop time, and a margin is added on both sides, so a small
        // error in the offset does not push its sound out of the window.
        const std::int64_t start = satSub(o.startNanos, samplesNanos(readOffset()));
        const std::int64_t end = satAdd(satAdd(start, samplesNanos(o.samples)), outageMarginNanos);
        const auto coverage = ring_->coverage();
        if (!coverage) {
            if (!force) return;
            silent();
            continue;
        }
        // Normally judged only once the backstop reaches past the margin. When forced, the span is
        // cut to what the ring holds, and a remainder shorter than minOutageSpanNanos counts as
        // silence.
        if (coverage->second < end && !force) return;
        const std::int64_t spanStart = std::max(satSub(start, outageMarginNanos), coverage->first);
        const std::int64_t spanEnd = std::min(end, coverage->second);
        const std::int64_t span = satSub(spanEnd, spanStart);
        if (span < minOutageSpanNanos) {
            silent();
            continue;
        }
        // The read is capped, so a longer outage is judged by its beginning, but its whole length
        // is booked.
        std::vector<float> samples(static_cast<std::size_t>(std::min(span / nanosPerSample, maxOutageReadSamples)));
        if (ring_->windowTyped(spanStart, samples, readEpoch()) != BackstopRing::WindowRead::ok) {
            if (!force) return;
            silent();
            continue;
        }
        pendingOutages_.pop_front();
        const bool positive = AudioSeam::contentFrames(samples) >= AudioSeam::minContentFrames;
        if (positive) {
            books_.unrepairedPositiveSamples += o.samples;
            books_.largestPositiveOutageSamples = std::max(books_.largestPositiveOutageSamples, o.samples);
        } else {
            books_.contentNegativeSamples += o.samples;
        }
        escalate(o.runId, false, positive, o.samples);
    }
}

// MARK: the end of the take

bool MacBridgeDropoutRepair::promoteSettleAndDeliverTail() {
    if (fenced_) return false;
    // Holes still waiting are settled first, because their patches move the last delivered end
    // from which the hand-over below starts. Refused ones join the outages, which is why those are
    // evaluated after this.
    if (drainAdjudication_) repair().finish();
    evaluatePendingOutages(true);
    // The last delivered end in backstop time, plus a lead. Everything the ring holds from there
    // on continues the take after the headset's audio.
    const std::int64_t since = satAdd(satSub(lastDeliveredEndNanos_, samplesNanos(readOffset())), handOverLeadNanos);
    for (const auto& chunk : ring_->tailSince(since)) {
        const auto count = static_cast<std::int64_t>(chunk.samples.size());
        std::int64_t from = 0;
        if (chunk.startNanos < since) {
            const std::int64_t apart = satSub(since, chunk.startNanos);
            // Rounded up, so nothing from before the hand-over point is delivered again: 100,000
            // ns at 62,500 ns per sample skips 2 samples, not 1. A chunk that lies wholly before
            // the point is skipped to its end.
            from = std::min(apart / nanosPerSample + (apart % nanosPerSample != 0 ? 1 : 0), count);
        }
        for (std::int64_t i = from; i < count; i += maxDeliverChunk) {
            const std::int64_t n = std::min<std::int64_t>(maxDeliverChunk, count - i);
            deliverTracked(std::span<const float>(chunk.samples).subspan(static_cast<std::size_t>(i), static_cast<std::size_t>(n)),
                           satAdd(chunk.startNanos, samplesNanos(i)));
        }
    }
    // Set once the tail is out. The anchor and the verdict come last, so they rest on the final
    // state and counts.
    fenced_ = true;
    publishVerifiedAnchor();
    computeSnapshot();
    return true;
}

// Ends the take without delivering anything more. What DropoutRepair still held and the queued
// outages are booked as free of content without being judged, so they cannot raise the verdict.
void MacBridgeDropoutRepair::fenceDiscard() {
    fenced_ = true;
    books_.contentNegativeSamples += repair().discard();
    waitPin_.reset();
    patchProvenance_.reset();
    pendingAcceptance_.reset();
    for (const auto& o : pendingOutages_) books_.contentNegativeSamples += o.samples;
    pendingOutages_.clear();
    publishVerifiedAnchor();
    computeSnapshot();
}

void MacBridgeDropoutRepair::computeSnapshot() {
    // The first ending of the take settles the verdict, and later calls leave it alone.
    if (snapshot_) return;
    const auto cause = escalation_.cause();
    snapshot_ = VerdictSnapshot{0,
                                DropoutVerdict::classify(books_.patchedPositiveSamples, books_.unrepairedPositiveSamples,
                                                         books_.largestPositiveOutageSamples, cause),
                                books_.patchedPositiveSamples, books_.unrepairedPositiveSamples, cause};
}

// Can be called at any stage. Before the first frame there is no repairer, so its counts show as
// 0, and until the take has ended the verdict reads unfenced.
std::string MacBridgeDropoutRepair::summary(std::int64_t ptsTrims, int ptsEpochs) const {
    std::string line = "dropout_repair";
    const auto field = [&](std::string_view key, const auto& value) {
        line += ' ';
        line += key;
        line += '=';
        using V = std::decay_t<decltype(value)>;
        // Tested before the numbers, because bool is an arithmetic type too and would print as 1
        // or 0.
        if constexpr (std::is_same_v<V, bool>) line += value ? "true" : "false";
        else if constexpr (std::is_arithmetic_v<V>) line += std::to_string(value);
        else line += value;
    };
    const int holes = repair_ ? repair_->holesDetected() : 0;
    field("holes", holes);
    field("patched", repair_ ? repair_->holesPatched() : 0);
    field("refused_align", books_.refusedAlignment);
    field("refused_content", books_.refusedContent);
    field("refused_pzero", books_.refusedParallelZero);
    field("refused_budget", books_.refusedBudget);
    field("refused_elapsed", books_.refusedElapsed);
    field("refused_unavailable", books_.refusedUnavailable);
    field("hole_ms", samplesMs(repair_ ? repair_->holeSamplesTotal() : 0));
    field("patched_ms", samplesMs(repair_ ? repair_->patchedSamples() : 0));
    field("region_switch", regionSwitchRequested_);
    field("cause", toRaw(escalation_.cause()));
    field("anchor_state", toRaw(anchorState_));
    // Without a firm anchor this is -1. An offset of -16 to -31 samples gives -1 as well, so read
    // it together with anchor_state.
    field("anchor_ms", anchorState_ == AnchorState::anchored ? samplesMs(anchorOffsetSamples_) : std::int64_t{-1});
    field("anchor_attempts", anchorAttempts_);
    field("reanchors", reanchors_);
    field("anchor_elapsed_ms", lastAnchorElapsedMs_);
    field("anchor_from_seed", anchorFromSeed_);
    field("anchor_reason", toRaw(lastAnchorReason_));
    field("carry_seed", toRaw(carrySeedOutcome_));
    field("carry_publish", std::string_view(lastCarryPublish_));
    field("anchor_ms_max", maxAnchorElapsedMs_);
    field("verify_reason", toRaw(anchorReason(patcher_.lastVerifyReason()))); // the same words
    field("best_offset", books_.lastBestOffset ? std::to_string(*books_.lastBestOffset) : std::string("none"));
    field("boundary_hits", books_.boundaryHits);
    field("anchor_misses", books_.anchorContentfulMisses);
    field("patched_pos_ms", samplesMs(books_.patchedPositiveSamples));
    field("unrepaired_pos_ms", samplesMs(books_.unrepairedPositiveSamples));
    field("content_neg_ms", samplesMs(books_.contentNegativeSamples));
    field("dropped_windows", books_.droppedOutageWindows);
    field("unk_unverified", books_.unknownUnverified);
    field("unk_right_lag", books_.unknownRightLag);
    field("unk_left_missing", books_.unknownLeftMissing);
    field("unk_epoch", books_.unknownEpoch);
    field("unk_contention", books_.unknownContention);
    field("wait_patch", books_.waitPatch);
    field("wait_refuse", books_.waitRefuse);
    field("wait_deadline", books_.waitDeadline);
    field("wait_final", books_.waitFinal);
    field("wait_ms_max", books_.waitMsMax);
    field("pts_trims", ptsTrims);
    field("pts_epochs", ptsEpochs);
    field("verdict", snapshot_ ? toRaw(snapshot_->verdict) : std::string_view("unfenced"));
    field("backstop", toRaw(backstopState_));
    return line;
}

// These words go into the summary line, so changing one changes that line for whoever reads it. As
// in the functions below, the last case leaves the switch and gets its word from the final return.
std::string_view toRaw(MacBridgeDropoutRepair::Backstop state) {
    switch (state) {
        case MacBridgeDropoutRepair::Backstop::unverified: return "UNVERIFIED";
        case MacBridgeDropoutRepair::Backstop::verified: return "VERIFIED";
        case MacBridgeDropoutRepair::Backstop::disabled: break;
    }
    return "DISABLED";
}

std::string_view toRaw(MacBridgeDropoutRepair::AnchorState state) {
    switch (state) {
        case MacBridgeDropoutRepair::AnchorState::unanchored: return "UNANCHORED";
        case MacBridgeDropoutRepair::AnchorState::provisional: return "PROVISIONAL";
        case MacBridgeDropoutRepair::AnchorState::anchored: break;
    }
    return "ANCHORED";
}

std::string_view toRaw(MacBridgeDropoutRepair::AnchorAttemptReason reason) {
    using R = MacBridgeDropoutRepair::AnchorAttemptReason;
    switch (reason) {
        case R::none: return "NONE";
        case R::coverage: return "COVERAGE";
        case R::quiet: return "QUIET";
        case R::weakPeak: return "WEAK_PEAK";
        case R::ambiguousRatio: return "AMBIGUOUS_RATIO";
        case R::elapsed: return "ELAPSED";
        case R::contention: return "CONTENTION";
        case R::ok: break;
    }
    return "OK";
}

} // namespace scrivet
