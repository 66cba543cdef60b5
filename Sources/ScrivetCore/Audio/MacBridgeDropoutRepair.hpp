#pragma once
// The owner of dropout repair for one Bluetooth take, from the cut-over until it is fenced. Headset
// frames go through its `DropoutRepair`; the built-in microphone's frames go (by the capture engine)
// into its `BackstopRing`; it answers the repair's windows with the `HolePatcher`.
//
// Anchoring: the anchor is the timing offset in samples between the two microphones' stamps, positive
// when the headset's stamp of a sound is the later one (the backstop sample for a headset instant T
// lies at T − offset × 62,500 ns). It needs two measurements at least 1 s apart on one backstop epoch
// that agree within 640 samples (their mean, truncated toward zero), or a carried one from an earlier
// take with the same devices. Once anchored, verification checks that the backstop is another
// microphone carrying the same sound; only a verified backstop patches holes.
//
// Repair: a window is patched, refused, or waits (up to 350 ms) for backstop evidence. Holes the
// backstop cannot serve are queued as outages (at most 8) and judged later from the backstop's
// content. Every hole ends in one of three sample totals (patched, unrepaired with content, content
// negative); the escalation may request the region switch. `summary` renders the one repair line.
//
// Stamps are monotonic nanoseconds, 62,500 per sample (16 kHz); time arithmetic saturates at the ends
// of the 64-bit range. Clocks are injected: `nowNanos` here, and the patcher's own.
//
// Thread safety: none. Every call comes from the capture engine's serial sample-handling context; the
// repair's callbacks run synchronously inside those calls. The ring is the only shared structure and
// only its non-blocking reads are used (plus `tailSince` at the hand-over).

#include "ScrivetCore/Audio/AnchorCarry.hpp"
#include "ScrivetCore/Audio/BackstopRing.hpp"
#include "ScrivetCore/Audio/DropoutEscalation.hpp"
#include "ScrivetCore/Audio/DropoutRepair.hpp"
#include "ScrivetCore/Audio/DropoutVerdict.hpp"
#include "ScrivetCore/Audio/HolePatcher.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class MacBridgeDropoutRepair {
public:
    static constexpr std::int64_t nanosPerSample = 62'500;
    static constexpr int tailCapacity = 6400;                          // 400 ms of delivered audio
    static constexpr std::int64_t verifyThrottleNanos = 500'000'000;
    static constexpr std::int64_t anchorSegmentMinSamples = 19'200;   // 1.2 s
    static constexpr std::int64_t anchorSegmentMaxSamples = 20'800;   // 1.3 s
    static constexpr int anchorAgreementSamples = 640;                 // 40 ms
    static constexpr std::int64_t anchorConfirmNanos = 1'000'000'000;
    static constexpr int boundaryHitSamples = 6081;
    static constexpr int reanchorStreak = 3;
    static constexpr int maxReanchors = 2;
    static constexpr std::int64_t evidenceDeadlineNanos = 350'000'000;
    static constexpr int minDecisionTail = 2560;
    static constexpr std::size_t maxPendingOutages = 8;
    static constexpr std::int64_t outageWaitNanos = 3'000'000'000;
    static constexpr std::int64_t outageMarginNanos = 60'000'000;
    static constexpr std::int64_t minOutageSpanNanos = 240'000'000;
    static constexpr std::int64_t maxOutageReadSamples = 33'920;
    static constexpr int maxDeliverChunk = 3200;
    static constexpr std::int64_t handOverLeadNanos = 500'000;       // 0.5 ms past the last delivered sample

    enum class Backstop { unverified, verified, disabled };
    enum class AnchorState { unanchored, provisional, anchored };
    enum class AnchorAttemptReason { none, coverage, quiet, weakPeak, ambiguousRatio, elapsed, contention, ok };

    struct VerifiedAnchor {
        std::int64_t offsetSamples = 0;
        std::int64_t verifiedAtNanos = 0;
        bool operator==(const VerifiedAnchor&) const = default;
    };
    // One decision window while it is being decided.
    struct WaitPin {
        std::int64_t windowRunId = 0;
        std::int64_t windowStartNanos = 0;  // the window's hole start
        std::int64_t primaryEpoch = 0;      // headset epoch at the first offer
        std::optional<std::int64_t> backstopEpoch; // the ring's newest epoch, adopted at the first readable offer
        std::int64_t waitStartNanos = 0;
        bool bypassSpent = false;
        bool waited = false;                // answered `wait` at least once
    };
    // Where an accepted patch's audio ended in the backstop, so the next window of the run continues there.
    struct PatchProvenance {
        std::int64_t runId = 0;
        std::int64_t windowStartNanos = 0;
        std::int64_t endNanos = 0; // backstop-clock time
        std::int64_t primaryEpoch = 0;
        std::int64_t backstopEpoch = 0;
        bool operator==(const PatchProvenance&) const = default;
    };
    struct PendingOutage {
        std::int64_t runId = 0;
        std::int64_t startNanos = 0; // headset-clock hole start
        std::int64_t samples = 0;
        std::int64_t enqueuedAtNanos = 0;
    };
    struct VerdictSnapshot {
        int generation = 0;
        DropoutVerdict::Verdict verdict = DropoutVerdict::Verdict::clean;
        std::int64_t patchedPositiveSamples = 0;
        std::int64_t unrepairedPositiveSamples = 0;
        DropoutEscalation::Cause regionSwitchCause = DropoutEscalation::Cause::none;
    };
    // The decision accounting of the take.
    struct Books {
        std::int64_t patchedPositiveSamples = 0;
        std::int64_t unrepairedPositiveSamples = 0;
        std::int64_t contentNegativeSamples = 0;
        std::int64_t largestPositiveOutageSamples = 0;
        int droppedOutageWindows = 0;
        int refusedAlignment = 0, refusedContent = 0, refusedParallelZero = 0, refusedBudget = 0, refusedElapsed = 0;
        int refusedUnavailable = 0;
        int unknownUnverified = 0, unknownRightLag = 0, unknownLeftMissing = 0, unknownEpoch = 0, unknownContention = 0;
        int waitPatch = 0, waitRefuse = 0, waitDeadline = 0, waitFinal = 0;
        std::int64_t waitMsMax = 0;
        std::optional<int> lastBestOffset;
        int boundaryHits = 0;
        int anchorContentfulMisses = 0;
    };

    using Deliver = std::function<void(std::span<const float> samples, std::int64_t captureStartNanos)>;
    using NowNanos = std::function<std::int64_t()>;

    // Made at the cut-over: `takeStartNanos` is the cut-over instant, `initialDeliveredSamples` the take's
    // audio so far. The carry is seeded with `carryKey` at once; a hit starts the take anchored with the
    // carried offset (its epoch pinned to the first backstop epoch seen). `nowNanos` defaults to the
    // monotonic uptime clock; a null `carry` means none.
    MacBridgeDropoutRepair(std::shared_ptr<BackstopRing> ring, std::int64_t takeStartNanos, int generation, Deliver deliver,
                           std::int64_t initialDeliveredSamples, NowNanos nowNanos, HolePatcher patcher,
                           std::shared_ptr<AnchorCarry> carry = AnchorCarry::shared(),
                           std::optional<AnchorCarry::DeviceKey> carryKey = std::nullopt);
    MacBridgeDropoutRepair(const MacBridgeDropoutRepair&) = delete;
    MacBridgeDropoutRepair& operator=(const MacBridgeDropoutRepair&) = delete;

    // After every headset and backstop frame (throttled to one step per 500 ms) and from the evidence
    // deadline (bypassing the throttle): measures the anchor while not anchored, else verifies the
    // backstop. True when a measurement or verification ran.
    bool tryVerify(bool bypassThrottle);
    // At the end of the take (once): carries a verified anchor to the next take with the same devices.
    void publishVerifiedAnchor();

    // One stamped headset frame; `primaryEpochIn` is the headset feed clock's epoch. The first frame's
    // epoch is adopted (the headset clock may have opened epochs before the cut-over); a later change
    // is a stamp jump that resets the tail and the anchor.
    void frame(std::span<const float> samples, std::int64_t captureStartNanos, std::int64_t primaryEpochIn);
    // After every frame: re-offers a waiting window, finally once it has waited 350 ms.
    void adjudicateEvidenceDeadline();
    // Hand-over to the built-in microphone: settles the repair and delivers the backstop audio after the
    // last delivered headset sample. False when already fenced.
    bool promoteSettleAndDeliverTail();
    // End of a cancelled or too short take: drops everything held into the content-negative total.
    void fenceDiscard();
    // Judges queued outages from the backstop; `finalAttempt` judges every one now.
    void evaluatePendingOutages(bool finalAttempt);
    // Fixes the take's verdict (once).
    void computeSnapshot();
    // The "dropout_repair holes=…" line; the arguments are the feed clocks' trim and epoch sums.
    std::string summary(std::int64_t ptsTrims, int ptsEpochs) const;

    // The drain at the end of a kept take, run by the capture engine: set `fenced`, raise
    // `drainAdjudication`, `repair().finish()`, lower it, then final outage evaluation, publishing and the
    // snapshot.
    DropoutRepair& repair();
    bool fenced() const { return fenced_; }
    void setFenced(bool fenced) { fenced_ = fenced; }
    bool drainAdjudication() const { return drainAdjudication_; }
    void setDrainAdjudication(bool raised) { drainAdjudication_ = raised; }
    bool regionSwitchRequested() const { return regionSwitchRequested_; }
    void setRegionSwitchRequested(bool requested) { regionSwitchRequested_ = requested; }

    // Written by the capture engine when the built-in unit fails after the cut-over (`disabled`, no anchor).
    Backstop backstopState() const { return backstopState_; }
    void setBackstopState(Backstop state) { backstopState_ = state; }
    const std::optional<VerifiedAnchor>& verifiedAnchor() const { return verifiedAnchor_; }
    void setVerifiedAnchor(std::optional<VerifiedAnchor> anchor) { verifiedAnchor_ = anchor; }

    int generation() const { return generation_; }
    AnchorState anchorState() const { return anchorState_; }
    std::int64_t anchorOffsetSamples() const { return anchorOffsetSamples_; }
    std::int64_t provisionalOffset() const { return provisionalOffset_; }
    std::int64_t anchorEpoch() const { return anchorEpoch_; }
    bool anchorEpochPinned() const { return anchorEpochPinned_; }
    bool anchorFromSeed() const { return anchorFromSeed_; }
    int anchorAttempts() const { return anchorAttempts_; }
    int reanchors() const { return reanchors_; }
    int alignedFailureStreak() const { return alignedFailureStreak_; }
    AnchorAttemptReason lastAnchorReason() const { return lastAnchorReason_; }
    AnchorCarry::SeedOutcome carrySeedOutcome() const { return carrySeedOutcome_; }
    const std::string& lastCarryPublish() const { return lastCarryPublish_; }
    std::int64_t deliveredSamples() const { return deliveredSamples_; }
    std::int64_t lastDeliveredEndNanos() const { return lastDeliveredEndNanos_; }
    int tailFill() const { return tailFill_; }
    const Books& books() const { return books_; }
    const std::optional<WaitPin>& waitPin() const { return waitPin_; }
    const std::optional<PatchProvenance>& patchProvenance() const { return patchProvenance_; }
    const std::deque<PendingOutage>& pendingOutages() const { return pendingOutages_; }
    const std::optional<VerdictSnapshot>& snapshot() const { return snapshot_; }
    const DropoutEscalation& escalation() const { return escalation_; }

private:
    void deliverTracked(std::span<const float> samples, std::int64_t captureStartNanos);
    std::vector<float> tailCopy(int n) const;
    void attemptAnchor(std::int64_t now);
    void maybeDemoteOnEpochChange();
    void noteAlignedFailure();
    void resetAnchor();
    std::optional<std::vector<float>> anchoredWindow(std::int64_t referenceNanos, int left, int right) const;
    // The offset admission, outages and the hand-over shift by: the anchor's when anchored, else 0.
    std::int64_t readOffset() const { return anchorState_ == AnchorState::anchored ? anchorOffsetSamples_ : 0; }
    std::optional<std::int64_t> readEpoch() const;

    DropoutRepair::Answer admit(const DropoutRepair::DecisionWindow& window, bool finalOffer);
    DropoutRepair::Answer unavailable(const DropoutRepair::DecisionWindow& window, int& reason);
    void onPatchAccepted(std::int64_t runId, std::int64_t holeStartNanos, int samples);
    WaitPin& ensurePin(const DropoutRepair::DecisionWindow& window);
    void recordWaitTerminal(bool patched);
    void classifyOutage(std::int64_t runId, std::int64_t holeStartNanos, std::int64_t holeSamples);
    bool decisionEvidenceReady();
    void escalate(std::int64_t runId, bool admitted, bool contentPositive, std::int64_t samples);

    // Core
    std::shared_ptr<BackstopRing> ring_;
    int generation_;
    Deliver deliver_;
    NowNanos nowNanos_;
    HolePatcher patcher_;
    Backstop backstopState_ = Backstop::unverified;
    bool regionSwitchRequested_ = false;
    DropoutEscalation escalation_{16000, 7680, 3, 60'000'000'000};
    std::unique_ptr<DropoutRepair> repair_;
    bool fenced_ = false;

    // Delivery
    std::int64_t deliveredSamples_;
    std::int64_t lastDeliveredEndNanos_;
    std::array<float, tailCapacity> tail_{};
    int tailFill_ = 0;
    int tailHead_ = 0;
    std::int64_t lastVerifyAttemptNanos_ = 0;

    // Anchor and verification
    AnchorState anchorState_ = AnchorState::unanchored;
    std::int64_t anchorOffsetSamples_ = 0;
    std::int64_t provisionalOffset_ = 0;
    std::int64_t provisionalAtNanos_ = 0;
    int anchorAttempts_ = 0;
    int reanchors_ = 0;
    std::int64_t lastAnchorElapsedMs_ = -1;
    AnchorAttemptReason lastAnchorReason_ = AnchorAttemptReason::none;
    bool anchorFromSeed_ = false;
    std::shared_ptr<AnchorCarry> carry_;
    std::optional<AnchorCarry::DeviceKey> carryKey_;
    AnchorCarry::SeedOutcome carrySeedOutcome_ = AnchorCarry::SeedOutcome::noKey;
    bool anchorPublished_ = false;
    std::string lastCarryPublish_ = "none";
    std::int64_t maxAnchorElapsedMs_ = -1;
    std::int64_t anchorEpoch_ = -1;
    bool anchorEpochPinned_ = false;
    std::optional<VerifiedAnchor> verifiedAnchor_;
    std::int64_t provisionalEpoch_ = -1;
    int alignedFailureStreak_ = 0;

    // Decision accounting
    Books books_;
    std::optional<WaitPin> waitPin_;
    bool expiryAdjudication_ = false;
    bool drainAdjudication_ = false;
    std::int64_t primaryEpoch_ = 0;
    bool primaryEpochAdopted_ = false; // the first headset frame's epoch is taken as it is
    std::int64_t primaryEpochStartNanos_;
    std::optional<VerdictSnapshot> snapshot_;
    std::deque<PendingOutage> pendingOutages_;
    std::optional<PatchProvenance> patchProvenance_;
    std::optional<PatchProvenance> pendingAcceptance_;
};

// "UNVERIFIED", "VERIFIED", "DISABLED"; "UNANCHORED", "PROVISIONAL", "ANCHORED"; "NONE", "COVERAGE",
// "QUIET", "WEAK_PEAK", "AMBIGUOUS_RATIO", "ELAPSED", "CONTENTION", "OK" (the repair line's words).
std::string_view toRaw(MacBridgeDropoutRepair::Backstop state);
std::string_view toRaw(MacBridgeDropoutRepair::AnchorState state);
std::string_view toRaw(MacBridgeDropoutRepair::AnchorAttemptReason reason);

} // namespace scrivet
