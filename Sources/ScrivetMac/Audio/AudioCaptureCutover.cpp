// The capture engine's Bluetooth cut-over: the seam between the built-in head and the headset, the
// headset and backstop buffers that drive the dropout repair, its delivery into the take, the return
// to the built-in microphone when the repair gives up on the headset, and the end of the repair at stop.
#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetMac/Audio/AudioCaptureTake.hpp"
#include "ScrivetMac/Audio/CaptureLog.hpp"

#include "ScrivetCore/Audio/AudioSeam.hpp"
#include "ScrivetCore/Audio/QaHoleInjector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scrivet {

namespace {

// The canonical rate as an integer. It turns the time between the head and the headset into
// samples, and both feed clocks are set up with it.
constexpr std::int64_t feedRate = 16'000;

const Log& repairLog() {
    static const Log log("com.scrivet.mac", "repair");
    return log;
}

// Seconds as nanoseconds, held at the ends of the 64-bit range (presentation times come from outside).
std::int64_t saturatedNanos(double seconds) {
    const double nanos = seconds * 1e9;
    // The limit lies just below 2^63 (about 9.223e18), so the cast at the end stays in range;
    // casting a larger double is undefined. NaN passes both comparisons, so callers test for a
    // finite time first.
    if (nanos >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (nanos <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(nanos);
}

// The head samples that precede the headset's first sample: (c − s) × 16,000 rounded, within 0 … f;
// all of them when the times give no finite answer.
std::int64_t keptHeadSamples(std::int64_t headCount, double headStart, double cutover) {
    // A head that starts at 10.0 s with a cut-over at 12.5 s gives 40,000 samples; if the head
    // holds only 38,000, all 38,000 are kept.
    const double ahead = (cutover - headStart) * double(feedRate);
    if (!std::isfinite(headStart) || !std::isfinite(cutover) || !std::isfinite(ahead)) return headCount;
    const double rounded = std::round(ahead);
    // A cut-over before the head's start gives a negative value and keeps nothing. The comparison
    // with the head's length is made in double, so a huge value never reaches the cast.
    if (rounded < 1) return 0;
    return rounded >= double(headCount) ? headCount : std::int64_t(rounded);
}

const char* causeName(DropoutEscalation::Cause cause) {
    switch (cause) {
        case DropoutEscalation::Cause::none: return "none";
        case DropoutEscalation::Cause::singleHole: return "singleHole";
        case DropoutEscalation::Cause::cumulative: return "cumulative";
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators.
        case DropoutEscalation::Cause::rate: break;
    }
    return "rate";
}

} // namespace

std::int64_t AudioCapture::frameNanos(double ptsSeconds) const {
    // A time that is zero, negative or not finite is replaced by the clock's uptime, capped so
    // that the unsigned value fits the signed result.
    if (std::isfinite(ptsSeconds) && ptsSeconds > 0) return saturatedNanos(ptsSeconds);
    return std::int64_t(std::min<std::uint64_t>(clock_.uptimeNanos(), std::numeric_limits<std::int64_t>::max()));
}

// Joins the built-in head and the first headset buffer into one composed take, makes the headset
// the active unit and builds the repair that later buffers of both microphones run through. The
// head in take.samples is read several times on the way, so it is replaced by the composed audio
// only near the end.
void AudioCapture::performCutover(double cutoverPTS, const std::vector<float>& firstBluetoothSamples) {
    auto& take = *take_;
    endFirstFrameWait();
    take.activeDeviceUID = take.bridgeDeviceKey->bluetoothUID;

    const auto headCount = std::int64_t(take.samples.size());
    const auto bodyCount = std::int64_t(firstBluetoothSamples.size());
    // With no recorded stream start the two times are equal, so a finite cut-over time keeps none
    // of the head.
    const std::int64_t keep = keptHeadSamples(headCount, take.initialStreamStartPTS.value_or(cutoverPTS), cutoverPTS);
    const std::int64_t fade = AudioSeam::fadeFor(headCount, keep, bodyCount, 0, seamFadeSamples);
    const float gain = AudioSeam::headGain(take.samples, keep, fade);
    auto composed = AudioSeam::compose(take.samples, keep, firstBluetoothSamples, 0, gain, seamFadeSamples);
    take.cutoverDone = true;
    // Must run while take.samples still holds the untouched head, since it reads the kept part
    // from there.
    take.telemetry.recordCutover(std::span<const float>(take.samples).first(std::size_t(keep)));

    // The tag is read for the log before the active unit is overwritten.
    const std::string wasTag = take.activeUnit ? take.activeUnit->tag() : std::string("none");
    // The standby unit becomes the active one, while primaryUnit keeps the built-in microphone for
    // its role as backstop. The zero-run state gathered so far belongs to the built-in input, so
    // it is cleared for the headset.
    take.activeUnit = std::move(take.standbyBridgeUnit);
    take.standbyBridgeUnit.reset();
    take.zeroDetector.reset();
    take.suppressedZeroFail = false;
    take.activeUnit->clearZeroRunAnomaly();
    captureLog().info("AudioCapture: bridged to Bluetooth at sample " + std::to_string(keep) + " gain=" +
                      fixedDecimals(gain, 2) + " (+" + std::to_string(bodyCount) + " BT, was built-in " + wasTag + ")");

    take.backstopRing = std::make_shared<BackstopRing>(backstopCapacitySamples);
    // Here "primary" means the headset: primaryClock stamps headset buffers and backstopClock
    // built-in ones, although take.primaryUnit is the built-in microphone.
    take.primaryClock.emplace(feedRate);
    take.backstopClock.emplace(feedRate);
    take.postCutoverSamples = 0;
    qaInjector_->armAtCutover();

    // Passing NaN makes frameNanos fall back to the clock's uptime when the cut-over has no finite
    // time.
    const std::int64_t cutoverNanos =
        std::isfinite(cutoverPTS) ? saturatedNanos(cutoverPTS) : frameNanos(std::numeric_limits<double>::quiet_NaN());
    if (!anchorCarry_) anchorCarry_ = AnchorCarry::shared();
    // Holds the clock by reference, which is sound because the clock must outlive the capture. The
    // repair and its patcher share this time source.
    const auto now = [&clock = clock_] { return std::int64_t(clock.uptimeNanos()); };
    // The repair lives inside this engine's take, so it may call back into the engine directly.
    take.bridgeRepair = std::make_unique<MacBridgeDropoutRepair>(
        take.backstopRing, cutoverNanos, 0,
        [this](std::span<const float> samples, std::int64_t startNanos) { deliverRepaired(samples, startNanos); },
        std::int64_t(composed.size()), now, HolePatcher(now, HolePatcher::elapsedCeilingNanos), anchorCarry_,
        take.bridgeDeviceKey);

    // The event carries the kept head length and the whole composed take, so a sink can replace
    // what it received before. onSamples gets just the headset buffer, as it arrived.
    emit(CaptureSpliceEvent{std::uint64_t(keep), cutoverNanos, composed});
    if (onSamples) onSamples(firstBluetoothSamples);
    take.samples.assign(composed.begin(), composed.end()); // into the kept buffer
    publishCanonicalTail();
}

void AudioCapture::processHeadsetFrame(DeviceCaptureUnit& unit, std::vector<float>& samples, double ptsSeconds,
                                       bool hasSignal) {
    auto& take = *take_;
    // The injector may alter the buffer in place, so the signal flag is worked out again from the
    // changed samples. The position passed is the count of headset samples before this buffer.
    if (qaInjector_->inject(samples, take.postCutoverSamples) > 0)
        hasSignal = std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    const auto count = std::int64_t(samples.size());
    take.postCutoverSamples += count;
    // The observers get the whole buffer, before the clock's trim is applied.
    rawSideObservers(unit, samples, hasSignal);
    const auto stamp = take.primaryClock->stamp(count, frameNanos(ptsSeconds));
    // With 512 samples and a trim of 100, the repair gets the last 412; a trim of all 512 passes
    // nothing on, yet the repair is still driven below.
    if (stamp.trimSamples < count)
        take.bridgeRepair->frame(std::span<const float>(samples).subspan(std::size_t(stamp.trimSamples)), stamp.startNanos,
                                 stamp.epoch);
    driveRepair();
}

// Built-in audio after the cut-over goes into the ring, not straight into the take. Driving the
// repair from here as well lets its checks advance while no headset buffers arrive.
void AudioCapture::processBackstopFrame(const std::vector<float>& samples, double ptsSeconds) {
    auto& take = *take_;
    const auto count = std::int64_t(samples.size());
    const auto stamp = take.backstopClock->stamp(count, frameNanos(ptsSeconds));
    if (stamp.trimSamples < count)
        take.backstopRing->append(std::span<const float>(samples).subspan(std::size_t(stamp.trimSamples)), stamp.startNanos,
                                  stamp.epoch);
    driveRepair();
}

// After every buffer of either microphone: verification, the evidence deadline, and the region switch
// as soon as the repair asks for it.
void AudioCapture::driveRepair() {
    auto& repair = *take_->bridgeRepair;
    repair.tryVerify(false);
    repair.adjudicateEvidenceDeadline();
    // Must stay the last use of the repair: the promotion destroys it, which leaves the reference
    // above dangling.
    if (repair.regionSwitchRequested()) promoteRepairToBuiltIn();
}

// The repair's delivery callback, through which audio after the cut-over enters the take. The
// samples are appended before the canonical tail is published.
void AudioCapture::deliverRepaired(std::span<const float> samples, std::int64_t startNanos) {
    auto& take = *take_;
    take.samples.insert(take.samples.end(), samples.begin(), samples.end());
    // The copy for the event is made only when a sink is set. A negative start is raised to 0, as
    // it would wrap to a huge unsigned time.
    if (take.onCaptureEvent && !samples.empty())
        emit(CaptureAudioEvent{{samples.begin(), samples.end()}, std::uint64_t(std::max<std::int64_t>(startNanos, 0))});
    publishCanonicalTail();
}

void AudioCapture::promoteRepairToBuiltIn() {
    auto& take = *take_;
    auto& repair = *take.bridgeRepair;
    captureLog().info(std::string("AudioCapture: dropout region switch — promoting built-in to active (D-324, cause=") +
                      causeName(repair.escalation().cause()) + ")");
    take.telemetry.terminalBridge = TerminalBridgeState::fallback;
    take.telemetry.routeEnd = CaptureRouteEnd::builtIn;
    // The tail and the summary both need the live repair, so they come before the resets.
    repair.promoteSettleAndDeliverTail();
    logRepairSummary();
    take.bridgeRepair.reset();
    take.backstopRing.reset();

    // In a bridged take primaryUnit is the built-in microphone that has been running as the
    // backstop, so no unit has to be started here.
    take.activeUnit = take.primaryUnit;
    take.activeDeviceUID = take.bridgeDeviceKey->builtInUID;
    take.zeroDetector.reset();
    take.suppressedZeroFail = false;
    take.activeUnit->clearZeroRunAnomaly();
    notify(&AudioCapture::onDeviceFallback);
}

void AudioCapture::finishRepair() {
    auto& take = *take_;
    auto& repair = *take.bridgeRepair;
    // A repair that is already fenced skips the closing steps and is only logged and released.
    if (!repair.fenced()) {
        repair.setFenced(true);
        // Drain adjudication is on only while finish() runs. The snapshot comes last, after the
        // pending outages and the anchor have been dealt with.
        repair.setDrainAdjudication(true);
        repair.repair().finish();
        repair.setDrainAdjudication(false);
        repair.evaluatePendingOutages(true);
        repair.publishVerifiedAnchor();
        repair.computeSnapshot();
    }
    logRepairSummary();
    take.bridgeRepair.reset();
    take.backstopRing.reset();
    publishCanonicalTail();
}

// The counterpart of finishRepair without the closing steps: the repair is fenced for discard, and
// no canonical tail is published. The summary line is still written.
void AudioCapture::discardRepair() {
    auto& take = *take_;
    take.bridgeRepair->fenceDiscard();
    logRepairSummary();
    take.bridgeRepair.reset();
    take.backstopRing.reset();
}

// Reads the live repair, so callers run it before they reset bridgeRepair.
void AudioCapture::logRepairSummary() {
    const auto& take = *take_;
    std::int64_t trims = 0, epochs = 0;
    // Adds up the trims and epochs of both microphones' clocks, skipping a clock that is not set.
    for (const auto* clock : {&take.primaryClock, &take.backstopClock}) {
        if (!*clock) continue;
        trims += (*clock)->trimmedSamples();
        epochs += (*clock)->epochOpens();
    }
    const auto line = take.bridgeRepair->summary(trims, int(std::min<std::int64_t>(epochs, std::numeric_limits<int>::max()))) +
                      " qa_hole_ms=" + std::to_string(qaInjector_->injectedMillis()) + " take=" + take.telemetry.takeID;
    if (repairSink_) repairSink_(line);
    else repairLog().info(line);
}

} // namespace scrivet
