#pragma once
// Dropout repair of a Bluetooth headset's sample stream. Audio passes through unchanged until a run of
// exact zeros long enough to be a dropout (a hole) appears; the zeros are then held back, a short
// stretch of the audio after them (the right edge) is collected, and the owner is asked through
// `admit` whether to replace the hole with a patch. While the owner answers `wait`, every later frame
// is held in order and the question is asked again at the next frame, at `reofferEvidence` and, as a
// final offer, at `finish`. Output leaves through `emit` with capture stamps, in chunks of at most
// `maxEmitChunk` samples that never join two stretches whose stamps do not follow on.
//
// Every input sample leaves exactly once, in order, at its own stamp (as received, or replaced by a
// patch of exactly its length), unless `discard` drops the held audio. A stamp jump ends a hole or a
// right edge: audio on either side of a jump is never decided, patched or emitted as one stretch.
//
// The owner's answer (`Admit`) is where the hole patcher comes in: the owner looks at the window, asks
// the patcher for a patch of the window's hole length (and edge length), and answers `grant` with it,
// `refuse`, or `wait` while the evidence it needs (backstop audio) has not arrived. A patch whose
// lengths differ from the window's is treated as a refusal; a `wait` to a final offer as a refusal.
//
// Thread safety: none; the owner calls it from one serial context. Callbacks run synchronously inside
// `frame`, `reofferEvidence` and `finish`, and must not call back into the repair.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace scrivet {

class DropoutRepair {
public:
    // Defaults at 16 kHz; the owner constructs the repair with exactly these and 16,000 Hz.
    static constexpr int minHoleSamples = 3840;   // 240 ms
    static constexpr int maxHoldSamples = 32000;  // 2 s
    static constexpr int rightEdgeSamples = 192;  // 12 ms
    static constexpr int maxEmitChunk = 3200;     // 200 ms
    static constexpr int defaultSampleRate = 16000;

    // One window of a zero run put to the owner.
    struct DecisionWindow {
        std::int64_t runId = 0;           // identity of the zero run; its windows share it
        std::int64_t holeStartSample = 0; // output position of the hole's first sample
        std::int64_t holeStartNanos = 0;
        std::vector<float> hole;          // the held zeros
        std::vector<float> edge;          // audio after the hole, possibly empty or short
        std::int64_t edgeStartNanos = 0;
        bool continuation = false;        // an earlier window of the same run was decided
        bool endsRun = false;             // the zero run ended with this window
        bool operator==(const DecisionWindow&) const = default;
    };

    // Replacement audio: `hole` must have the window's hole length; `edge`, when present, the window's
    // edge length.
    struct Patch {
        std::vector<float> hole;
        std::optional<std::vector<float>> edge;
        bool operator==(const Patch&) const = default;
    };

    struct Grant {
        Patch patch;
    };
    struct Refuse {};
    struct Wait {};
    using Answer = std::variant<Grant, Refuse, Wait>;

    enum class State { passthrough, holding, awaitingRightEdge, awaitingEvidence };

    // The owner's decision on a window; `finalOffer` true means `Wait` is not an option.
    using Admit = std::function<Answer(const DecisionWindow& window, bool finalOffer)>;
    // Output: samples (valid only during the call) and the capture stamp of the first.
    using Emit = std::function<void(std::span<const float> samples, std::int64_t captureStartNanos)>;
    // Told after a patch was emitted: run id, hole start stamp, patched samples, continuation.
    using PatchAccepted = std::function<void(std::int64_t runId, std::int64_t holeStartNanos, int patchedSamples, bool continuation)>;

    // Throws ScrivetError invalidAudio when the hold limit, the chunk size or the sample rate is not
    // above 0, or the minimum hole or right edge is negative.
    DropoutRepair(int minHoleSamples, int maxHoldSamples, int rightEdgeSamples, int maxEmitChunk, int sampleRate,
                  Admit admit, Emit emit, PatchAccepted onPatchAccepted = {});

    // Feeds one frame whose first sample was captured at `captureStartNanos`.
    void frame(std::span<const float> samples, std::int64_t captureStartNanos);
    // Asks the owner again about the pending window; true when nothing is pending any more.
    bool reofferEvidence(bool finalOffer);
    bool awaitingEvidence() const { return state_ == State::awaitingEvidence; }
    std::optional<DecisionWindow> pendingWindow() const;
    // Ends the stream: every held sample is decided and emitted.
    void finish();
    // Drops everything held without emitting it; the hole length of the dropped pending window (0 if none).
    int discard();

    State state() const { return state_; }
    int holesDetected() const { return holesDetected_; }
    int holesPatched() const { return holesPatched_; }
    int holesEmittedVerbatim() const { return holesEmittedVerbatim_; }
    int bypassEngaged() const { return bypassEngaged_; }
    std::int64_t patchedSamples() const { return patchedSamples_; }
    std::int64_t holeSamplesTotal() const { return holeSamplesTotal_; }

private:
    struct Held {
        std::vector<float> samples;
        std::int64_t captureStartNanos = 0;
    };

    // The stamp `samples` samples after `start` (saturating at the end of the 64-bit range).
    std::int64_t stampAt(std::int64_t start, std::int64_t samples) const;
    void parse(std::span<const float> samples, std::int64_t captureStartNanos);
    std::size_t zeroSegment(std::span<const float> run, std::int64_t stamp);
    std::size_t nonzeroSegment(std::span<const float> run, std::int64_t stamp);
    std::size_t appendHold(std::span<const float> run, std::int64_t stamp);
    std::size_t collectRightEdge(std::span<const float> run, std::int64_t stamp);
    void startHole();
    bool followsHeld(std::int64_t stamp) const;
    void endRunAtJump();
    void bufferRemainder(std::span<const float> samples, std::int64_t stamp);
    void settleHole();
    void settleCycle(std::vector<float> edge, std::int64_t edgeStartNanos, bool continuation, bool endsRun);
    void answer(DecisionWindow window, Answer reply, bool finalOffer);
    void concludeWindow(DecisionWindow window, const Patch* patch);
    void emitHoleVerbatim();
    void replayBuffered();
    void enqueue(std::span<const float> samples, std::int64_t captureStartNanos);
    void flushPending();

    int minHoleSamplesConfig_;
    int maxHoldSamplesConfig_;
    int rightEdgeSamplesConfig_;
    int maxEmitChunkConfig_;
    int sampleRate_;
    Admit admit_;
    Emit emit_;
    PatchAccepted onPatchAccepted_;

    State state_ = State::passthrough;
    std::int64_t emittedSamples_ = 0; // handed to the output so far, pending samples included
    std::int64_t holeStartSample_ = 0;
    std::int64_t holeStartNanos_ = 0;
    std::vector<float> hole_;
    std::int64_t edgeStartNanos_ = 0;
    std::vector<float> rightEdge_;
    // Stamp just past the last sample taken into the current zero run's hole (or its decided window).
    std::int64_t heldEndNanos_ = 0;
    bool holeCycleOpen_ = false;
    std::int64_t runId_ = 0;
    std::optional<DecisionWindow> pendingDecision_;
    std::deque<Held> buffered_;
    std::ptrdiff_t bufferInsertAt_ = -1;
    bool draining_ = false;
    std::vector<float> pendingOut_;
    std::int64_t pendingStartNanos_ = 0;
    std::int64_t pendingEndNanos_ = 0;

    int holesDetected_ = 0;
    int holesPatched_ = 0;
    int holesEmittedVerbatim_ = 0;
    int bypassEngaged_ = 0;
    std::int64_t patchedSamples_ = 0;
    std::int64_t holeSamplesTotal_ = 0;
};

} // namespace scrivet
