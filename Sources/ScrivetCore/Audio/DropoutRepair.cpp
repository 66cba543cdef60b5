/*
 * Passes audio through, holding back runs of exact zeros and asking the owner, through admit,
 * whether a long enough run may be replaced by a patch. frame feeds parse, which moves between
 * passing samples on, holding zeros, gathering the samples after them as the right edge, and
 * waiting for an answer. A decided window leaves through enqueue, which joins contiguous samples
 * into chunks for emit. Input that arrives while a decision waits is buffered and replayed
 * afterwards, so order and sample count are kept, patched or not. finish settles what is still
 * held; discard drops it.
 */
#include "ScrivetCore/Audio/DropoutRepair.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace scrivet {

DropoutRepair::DropoutRepair(int minHoleSamples, int maxHoldSamples, int rightEdgeSamples, int maxEmitChunk, int sampleRate,
                             Admit admit, Emit emit, PatchAccepted onPatchAccepted)
    : minHoleSamplesConfig_(minHoleSamples), maxHoldSamplesConfig_(maxHoldSamples), rightEdgeSamplesConfig_(rightEdgeSamples),
      maxEmitChunkConfig_(maxEmitChunk), sampleRate_(sampleRate), admit_(std::move(admit)), emit_(std::move(emit)),
      onPatchAccepted_(std::move(onPatchAccepted)) {
    // A hold limit of 0 would decide empty windows forever; a minimum hole of 0 would ask about nothing.
    if (minHoleSamples < 1 || maxHoldSamples < 1 || rightEdgeSamples < 0 || maxEmitChunk < 1 || sampleRate < 1)
        throw ScrivetError::invalidAudio("dropout repair: hole, hold, chunk and rate must be above 0 and the edge not negative");
    if (!admit_ || !emit_) throw ScrivetError::invalidAudio("dropout repair: admit and emit are required");
}

// At 16,000 samples a second, 160 samples add 10,000,000 ns. A sum past the 64-bit range stays at
// the maximum.
std::int64_t DropoutRepair::stampAt(std::int64_t start, std::int64_t samples) const {
    const std::int64_t offset = samples * 1'000'000'000 / sampleRate_;
    std::int64_t stamp = 0;
    if (__builtin_add_overflow(start, offset, &stamp)) return std::numeric_limits<std::int64_t>::max();
    return stamp;
}

void DropoutRepair::frame(std::span<const float> samples, std::int64_t captureStartNanos) {
    // The waiting decision is offered again before the new samples are looked at. True means the
    // buffer has been replayed to its end, so parsing them directly keeps the order; otherwise
    // they are copied behind what already waits.
    if (state_ == State::awaitingEvidence && !reofferEvidence(false)) {
        if (!samples.empty()) buffered_.push_back({{samples.begin(), samples.end()}, captureStartNanos});
        return;
    }
    parse(samples, captureStartNanos);
    flushPending();
}

// Cuts the samples into runs of exact zeros (either sign) and of anything else; each handler takes
// what its state allows and the rest goes round again. Once a decision waits, the remainder is held.
void DropoutRepair::parse(std::span<const float> samples, std::int64_t captureStartNanos) {
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::int64_t stamp = stampAt(captureStartNanos, static_cast<std::int64_t>(at));
        if (state_ == State::awaitingEvidence) {
            bufferRemainder(samples.subspan(at), stamp);
            return;
        }
        const bool zero = samples[at] == 0.0f;
        std::size_t end = at + 1;
        while (end < samples.size() && (samples[end] == 0.0f) == zero) ++end;
        const auto run = samples.subspan(at, end - at);
        // A handler that takes 0 samples has changed the state, so the same run goes round again
        // under the new state and the loop cannot stall.
        at += zero ? zeroSegment(run, stamp) : nonzeroSegment(run, stamp);
    }
}

std::size_t DropoutRepair::zeroSegment(std::span<const float> run, std::int64_t stamp) {
    switch (state_) {
    case State::passthrough:
        startHole();
        return appendHold(run, stamp);
    case State::holding:
        if (!followsHeld(stamp)) {
            endRunAtJump();
            return 0;
        }
        return appendHold(run, stamp);
    case State::awaitingRightEdge:
        // The zeros came back before the edge was complete: decide with the partial edge, then the
        // zeros start a new run (or wait behind the decision).
        settleHole();
        return 0;
    case State::awaitingEvidence: break;
    }
    return 0;
}

std::size_t DropoutRepair::nonzeroSegment(std::span<const float> run, std::int64_t stamp) {
    switch (state_) {
    case State::passthrough:
        enqueue(run, stamp);
        return run.size();
    case State::holding:
        if (!followsHeld(stamp)) {
            endRunAtJump();
            return 0;
        }
        // A run one sample below the minimum goes out as received; one at the minimum gets a
        // decision. After a window cut at the hold limit, only the zeros held since then count
        // here, so a short tail leaves without another decision.
        if (static_cast<int>(hole_.size()) >= minHoleSamplesConfig_) {
            state_ = State::awaitingRightEdge;
            edgeStartNanos_ = stamp;
            rightEdge_.clear();
            return collectRightEdge(run, stamp);
        }
        emitHoleVerbatim();
        holeCycleOpen_ = false;
        state_ = State::passthrough;
        return 0;
    case State::awaitingRightEdge:
        if (stamp != stampAt(edgeStartNanos_, static_cast<std::int64_t>(rightEdge_.size()))) {
            settleHole(); // a stamp jump ends the edge
            return 0;
        }
        return collectRightEdge(run, stamp);
    case State::awaitingEvidence: break;
    }
    return 0;
}

// Each new run takes a new id here. A run that goes on past the hold limit returns to holding
// without this call, so its windows share one id.
void DropoutRepair::startHole() {
    state_ = State::holding;
    ++runId_;
    hole_.clear();
}

bool DropoutRepair::followsHeld(std::int64_t stamp) const { return stamp == heldEndNanos_; }

// A stamp jump inside a zero run ends the run where the jump is: what was held is decided (or output
// as received when too short) before anything stamped after the jump is looked at.
void DropoutRepair::endRunAtJump() {
    if (static_cast<int>(hole_.size()) >= minHoleSamplesConfig_) {
        settleCycle({}, heldEndNanos_, holeCycleOpen_, true);
        return;
    }
    emitHoleVerbatim();
    holeCycleOpen_ = false;
    state_ = State::passthrough;
}

std::size_t DropoutRepair::appendHold(std::span<const float> run, std::int64_t stamp) {
    if (hole_.empty()) {
        // The hole's position in the output, counting samples that are queued but not yet emitted.
        holeStartSample_ = emittedSamples_;
        holeStartNanos_ = stamp;
    }
    const std::size_t room = static_cast<std::size_t>(maxHoldSamplesConfig_) - hole_.size();
    const std::size_t take = std::min(room, run.size());
    hole_.insert(hole_.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(take));
    heldEndNanos_ = stampAt(stamp, static_cast<std::int64_t>(take));
    // A full hold is decided at once without a right edge, and endsRun is false even if the zeros
    // happen to stop here. With a limit of 1,000, a run of 2,500 zeros gives two such windows, the
    // second marked as a continuation, and leaves 500 held.
    if (static_cast<int>(hole_.size()) >= maxHoldSamplesConfig_) {
        ++bypassEngaged_;
        settleCycle({}, heldEndNanos_, holeCycleOpen_, false);
    }
    return take;
}

std::size_t DropoutRepair::collectRightEdge(std::span<const float> run, std::int64_t) {
    // With an edge length of 0 nothing is taken, the hole is decided at once and the run goes
    // round again.
    const std::size_t need = static_cast<std::size_t>(rightEdgeSamplesConfig_) - rightEdge_.size();
    const std::size_t take = std::min(need, run.size());
    rightEdge_.insert(rightEdge_.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(take));
    if (static_cast<int>(rightEdge_.size()) >= rightEdgeSamplesConfig_) settleHole();
    return take;
}

void DropoutRepair::bufferRemainder(std::span<const float> samples, std::int64_t stamp) {
    Held held{{samples.begin(), samples.end()}, stamp};
    // Below 0 the samples belong behind everything buffered. During a replay they are the tail of
    // the oldest entry and must go ahead of the later ones.
    if (bufferInsertAt_ < 0) {
        buffered_.push_back(std::move(held));
        return;
    }
    buffered_.insert(buffered_.begin() + bufferInsertAt_, std::move(held));
    ++bufferInsertAt_;
}

void DropoutRepair::settleHole() {
    std::vector<float> edge = std::move(rightEdge_);
    rightEdge_.clear();
    settleCycle(std::move(edge), edgeStartNanos_, holeCycleOpen_, true);
}

void DropoutRepair::settleCycle(std::vector<float> edge, std::int64_t edgeStartNanos, bool continuation, bool endsRun) {
    ++holesDetected_;
    holeSamplesTotal_ += static_cast<std::int64_t>(hole_.size());
    DecisionWindow window{runId_, holeStartSample_, holeStartNanos_, std::move(hole_), std::move(edge), edgeStartNanos, continuation, endsRun};
    hole_.clear();
    flushPending(); // everything before the hole has left before the owner is asked
    // finish sets draining_, which tells the owner that this is the last offer for the window.
    Answer reply = admit_(window, draining_);
    answer(std::move(window), std::move(reply), draining_);
}

void DropoutRepair::answer(DecisionWindow window, Answer reply, bool finalOffer) {
    if (std::holds_alternative<Wait>(reply) && !finalOffer) {
        pendingDecision_ = std::move(window);
        state_ = State::awaitingEvidence;
        return;
    }
    // A wait to a final offer counts as a refusal, so the stream always ends.
    const auto* grant = std::get_if<Grant>(&reply);
    concludeWindow(std::move(window), grant != nullptr ? &grant->patch : nullptr);
}

void DropoutRepair::concludeWindow(DecisionWindow window, const Patch* patch) {
    // A granted patch is used only if its hole, and its edge when it has one, match the window's
    // lengths exactly; otherwise the window goes out as received. This keeps the sample count and
    // the later stamps unchanged.
    const bool used = patch != nullptr && patch->hole.size() == window.hole.size() &&
                      (!patch->edge || patch->edge->size() == window.edge.size());
    const auto holeLength = static_cast<int>(window.hole.size());
    if (used) {
        ++holesPatched_;
        patchedSamples_ += holeLength;
        enqueue(patch->hole, window.holeStartNanos);
        if (!window.edge.empty()) enqueue(patch->edge ? std::span<const float>(*patch->edge) : window.edge, window.edgeStartNanos);
        if (onPatchAccepted_) onPatchAccepted_(window.runId, window.holeStartNanos, holeLength, window.continuation);
    } else {
        ++holesEmittedVerbatim_;
        enqueue(window.hole, window.holeStartNanos);
        if (!window.edge.empty()) enqueue(window.edge, window.edgeStartNanos);
    }
    pendingDecision_.reset();
    // A window cut at the hold limit leaves the run open, so zeros that follow are held further
    // and their window is marked as a continuation.
    holeCycleOpen_ = !window.endsRun;
    state_ = window.endsRun ? State::passthrough : State::holding;
}

void DropoutRepair::emitHoleVerbatim() {
    enqueue(hole_, holeStartNanos_);
    hole_.clear();
}

// Gives true when no decision waits any more, and false while this one, or another met during the
// replay, still does.
bool DropoutRepair::reofferEvidence(bool finalOffer) {
    if (state_ != State::awaitingEvidence || !pendingDecision_) return true;
    Answer reply = admit_(*pendingDecision_, finalOffer);
    if (std::holds_alternative<Wait>(reply) && !finalOffer) return false;
    DecisionWindow window = std::move(*pendingDecision_);
    pendingDecision_.reset();
    // Passing true cannot cut a wait short: a wait to an offer that was not final has already
    // returned above.
    answer(std::move(window), std::move(reply), true);
    replayBuffered();
    return state_ != State::awaitingEvidence;
}

std::optional<DropoutRepair::DecisionWindow> DropoutRepair::pendingWindow() const {
    if (state_ != State::awaitingEvidence) return std::nullopt;
    return pendingDecision_;
}

void DropoutRepair::replayBuffered() {
    // Stops at the next window that has to wait, leaving the later entries buffered in order.
    while (!buffered_.empty() && state_ != State::awaitingEvidence) {
        Held held = std::move(buffered_.front());
        buffered_.pop_front();
        bufferInsertAt_ = 0; // a remainder of this entry goes back to the front
        parse(held.samples, held.captureStartNanos);
        bufferInsertAt_ = -1;
    }
    if (state_ != State::awaitingEvidence) flushPending();
}

// Held zeros that reach the minimum get a last decision, and a partial right edge is used as it
// stands. Run ids and counts are not reset.
void DropoutRepair::finish() {
    draining_ = true;
    if (state_ == State::awaitingEvidence) reofferEvidence(true);
    replayBuffered(); // every offer is final now, so nothing waits
    if (state_ == State::holding) {
        if (static_cast<int>(hole_.size()) < minHoleSamplesConfig_)
            emitHoleVerbatim();
        else
            settleCycle({}, heldEndNanos_, holeCycleOpen_, true);
    } else if (state_ == State::awaitingRightEdge) {
        settleHole();
    }
    draining_ = false;
    holeCycleOpen_ = false;
    state_ = State::passthrough;
    flushPending();
}

// Drops everything not yet emitted without asking the owner. The result counts only the hole of a
// waiting decision, not its edge, held zeros or buffered input, and is 0 when none waits.
int DropoutRepair::discard() {
    const int dropped = pendingDecision_ ? static_cast<int>(pendingDecision_->hole.size()) : 0;
    pendingDecision_.reset();
    buffered_.clear();
    hole_.clear();
    rightEdge_.clear();
    pendingOut_.clear();
    holeCycleOpen_ = false;
    state_ = State::passthrough;
    return dropped;
}

void DropoutRepair::enqueue(std::span<const float> samples, std::int64_t captureStartNanos) {
    if (samples.empty()) return;
    emittedSamples_ += static_cast<std::int64_t>(samples.size());
    if (!pendingOut_.empty() && captureStartNanos != pendingEndNanos_) flushPending(); // never join across a jump
    if (pendingOut_.empty()) pendingStartNanos_ = captureStartNanos;
    pendingOut_.insert(pendingOut_.end(), samples.begin(), samples.end());
    pendingEndNanos_ = stampAt(captureStartNanos, static_cast<std::int64_t>(samples.size()));
    const auto chunk = static_cast<std::size_t>(maxEmitChunkConfig_);
    std::size_t sent = 0;
    // With chunks of 160, 100 samples queued and 250 added make 350: two chunks leave, 30 stay,
    // and the start time moves on by 320 samples. The spans point into pendingOut_, so the erase
    // must wait until the loop is done.
    while (pendingOut_.size() - sent >= chunk) {
        emit_(std::span<const float>(pendingOut_).subspan(sent, chunk), pendingStartNanos_);
        sent += chunk;
        pendingStartNanos_ = stampAt(pendingStartNanos_, maxEmitChunkConfig_);
    }
    pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void DropoutRepair::flushPending() {
    if (pendingOut_.empty()) return;
    emit_(pendingOut_, pendingStartNanos_);
    pendingOut_.clear();
}

} // namespace scrivet
