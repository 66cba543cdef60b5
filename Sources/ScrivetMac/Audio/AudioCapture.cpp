/*
 * Records one microphone take at a time and returns it as a WAV. Capture units deliver frames on
 * the serial sample queue, where handleFrame routes each by its unit and appends the active unit's
 * samples to the take; stop() swaps them out there and builds the WAV afterwards. With a Bluetooth
 * input the built-in microphone records first, and the headset takes over at its first frame with
 * signal unless the hand-over window runs out. The take's state is touched on the sample queue
 * only, while the flags read from other threads sit behind flagsMutex_. A start during a running
 * take stops that take first.
 */
#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetMac/Audio/AudioCaptureTake.hpp"
#include "ScrivetMac/Audio/CaptureLog.hpp"

#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/OpaqueDeviceKey.hpp"
#include "ScrivetCore/Audio/QaHoleInjector.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <cmath>

namespace scrivet {

namespace {

// The salt of device keys when the owner gives no store: one per engine, never stored.
class EphemeralSaltStore final : public OpaqueDeviceKey::SaltStore {
public:
    std::optional<std::string> read() override { return salt_; }
    void write(const std::string& salt) override { salt_ = salt; }

private:
    std::optional<std::string> salt_;
};

// Turns a capture time in seconds into nanoseconds, so 1.5 becomes 1500000000. A time that is NaN,
// infinite, zero or negative is replaced by the clock's present uptime, so an event still gets a
// usable time.
std::uint64_t eventNanos(double ptsSeconds, const Clock& clock) {
    if (std::isfinite(ptsSeconds) && ptsSeconds > 0) return std::uint64_t(ptsSeconds * 1e9);
    return clock.uptimeNanos();
}

// Without a reader there is never a test-hole request.
std::function<std::string()> orNoRequest(std::function<std::string()> reader) {
    if (reader) return reader;
    return [] { return std::string(); };
}

} // namespace

std::shared_ptr<AudioCapture> AudioCapture::make(Dependencies dependencies) {
    return std::shared_ptr<AudioCapture>(new AudioCapture(std::move(dependencies)));
}

// The sample queue is shared with each unit made later. Work posted to a queue reaches the engine
// through the weak handle of that same queue, sampleWeak_ or mainWeak_, and does nothing once the
// engine is gone.
AudioCapture::AudioCapture(Dependencies dependencies)
    : hardware_(std::move(dependencies.hardware)), clock_(requiredClock(dependencies.clock, "AudioCapture")),
      mainQueue_(requiredMainQueue(dependencies.mainQueue, "AudioCapture")),
      deviceKeys_(std::move(dependencies.deviceKeys)),
      telemetrySink_(std::move(dependencies.telemetrySink)), anchorCarry_(std::move(dependencies.anchorCarry)),
      repairSink_(std::move(dependencies.repairSink)),
      sampleQueue_(std::make_shared<SerialQueue>("com.scrivet.audio.capture")),
      qaInjector_(std::make_unique<QaHoleInjector>(orNoRequest(std::move(dependencies.qaHoleRequest)))),
      take_(std::make_unique<Take>()), sampleWeak_(this, *sampleQueue_), mainWeak_(this, mainQueue_) {
    if (!deviceKeys_) deviceKeys_ = std::make_shared<OpaqueDeviceKey>(std::make_shared<EphemeralSaltStore>());
}

AudioCapture::~AudioCapture() {
    // The timer's callback runs on the sample queue: drop it there before the queue goes.
    std::shared_ptr<DeviceCaptureUnit> rescue;
    // Waits for the frame in progress, then ends the weak handle, so blocks still queued behind
    // this one find no engine. The rescue unit is only copied out here and stopped below, when the
    // sample queue is free again.
    sampleQueue_->sync([&] {
        sampleWeak_.end();
        take_->noFramesTimer.reset();
        take_->firedTimer.reset();
        take_->collecting = false;
        rescue = take_->rescueUnit;
    });
    // A take still running gives its devices back.
    for (const auto& unit : {primaryUnit_, bridgeUnit_, rescue})
        if (unit) unit->stop();
}

std::uint64_t AudioCapture::takeGeneration() const {
    std::lock_guard lock(flagsMutex_);
    return takeGeneration_;
}

bool AudioCapture::isBridgedTake() const {
    std::lock_guard lock(flagsMutex_);
    return bridgedTake_;
}

// Empty from the start of a take until its stop has finished the telemetry.
std::optional<CaptureEngageOutcome> AudioCapture::engageOutcome() const {
    std::lock_guard lock(flagsMutex_);
    return engageOutcome_;
}

std::vector<InputDevice> AudioCapture::inputDevices() const { return AudioDevices::inputDevices(*hardware_); }

void AudioCapture::requestMicPermission(std::function<void(bool)> done) const {
    hardware_->requestMicPermission(std::move(done));
}

// The engine is looked up when the main queue reaches the work, not when it is posted, so work for
// an engine destroyed in between is dropped.
void AudioCapture::postMain(std::function<void(AudioCapture&)> work) {
    mainQueue_.post([weak = mainWeak_.weak(), work = std::move(work)] {
        if (auto* engine = weak.get()) work(*engine);
    });
}

void AudioCapture::sendTelemetry(const std::string& line) const {
    if (telemetrySink_) telemetrySink_(line);
    else captureLog().info(line);
}

std::shared_ptr<DeviceCaptureUnit> AudioCapture::makeUnit(const std::string& tag, const std::string& uid) {
    auto unit = DeviceCaptureUnit::make(tag, uid, hardware_, sampleQueue_, clock_);
    // Frames arrive on the sample queue; errors and openings on the unit's session queue or the
    // hardware's thread, and hop to the sample queue.
    const auto weak = sampleWeak_.weak();
    // Already on the sample queue, so the frame is handled directly and the samples are moved on
    // without a copy.
    unit->onFrame = [weak](DeviceCaptureUnit& from, std::vector<float>&& samples, double pts, bool hasSignal,
                           std::uint64_t arrival) {
        if (auto* engine = weak.get()) engine->handleFrame(from, std::move(samples), pts, hasSignal, arrival);
    };
    // The unit is held weakly as well: a queued error does not keep a finished unit alive, and is
    // dropped if the unit is gone by the time the queue gets to it.
    unit->onSessionError = [weak, queue = sampleQueue_, which = std::weak_ptr<DeviceCaptureUnit>(unit)](
                               DeviceCaptureUnit&, const std::string& message) {
        queue->post([weak, which, message] {
            auto* engine = weak.get();
            const auto failed = which.lock();
            if (engine && failed) engine->handleUnitError(*failed, message);
        });
    };
    unit->onSessionOpened = [weak, queue = sampleQueue_](DeviceCaptureUnit& from, std::uint64_t nanos) {
        // The raw pointer is only compared with the current take's units and never dereferenced,
        // so the unit may be gone by then. An opening that matches neither unit is ignored.
        queue->post([weak, unit = &from, nanos] {
            auto* engine = weak.get();
            if (!engine) return;
            auto& take = *engine->take_;
            if (!take.telemetry.pending) return;
            if (unit == take.primaryUnit.get()) take.telemetry.primary.recordOpenReturned(nanos);
            else if (unit == take.bridgeUnit.get()) take.telemetry.bridge.recordOpenReturned(nanos);
        });
    };
    return unit;
}

// --- start and stop ------------------------------------------------------------------------------

void AudioCapture::start() {
    // Read before the device lookups, so the take's timings include the time they need.
    const std::uint64_t trigger = clock_.uptimeNanos();
    const std::string takeID = Uuid::random().uppercaseString();
    const auto lookup = [hardware = hardware_](const std::string& uid) { return AudioDevices::transportType(*hardware, uid); };
    const auto builtIn = AudioDevices::builtInInputUID(*hardware_);
    const auto device = AudioDevices::resolveCaptureDevice(*hardware_, preferredDeviceUID_);
    // A start without a device still leaves a telemetry line before it throws. This comes ahead of
    // the stop below, so a take that is already running goes on undisturbed.
    if (!device) {
        CaptureTelemetryState failed;
        failed.pending = true;
        failed.takeID = takeID;
        failed.triggerNanos = trigger;
        failed.deviceKeyComponents = {"none", "none"};
        failed.requestedUID = preferredDeviceUID_;
        failed.builtInAvailable = builtIn.has_value();
        failed.refusal = BridgeRefusal::noEffectiveDevice;
        const auto requested = failed.settledRequestedTransport(lookup);
        if (auto finished = failed.finish(CaptureTakeOutcome::startFailed, clock_.uptimeNanos(),
                                          deviceKeys_->key(failed.deviceKeyComponents), requested))
            sendTelemetry(finished->summary.line());
        throw AudioCaptureError();
    }

    bool running;
    {
        // The flag is copied out and the lock released, because stop() locks flagsMutex_ itself.
        std::lock_guard lock(flagsMutex_);
        running = runningFlag_;
    }
    // The superseded take's WAV is thrown away here; its samples and telemetry are settled as in
    // any other stop.
    if (running) stop(CaptureStop::Keep{0}, CaptureTakeOutcome::superseded);
    // The last take's units give back the volumes and mutes they changed before a new unit reads
    // them, else a superseding take would keep a raised volume as its baseline.
    for (const auto& stopped : stoppedUnits_)
        if (const auto unit = stopped.lock()) unit->settleSessionQueue();

    const std::string uid = *device;
    const auto transport = AudioDevices::transportType(*hardware_, uid);
    // Only a Bluetooth input with a separate built-in microphone is bridged. Without a built-in
    // one, or when both are the same device, a single unit records the whole take.
    const bool bridged = TransportTypeCode::isBluetooth(transport) && builtIn && *builtIn != uid;

    CaptureTelemetryState telemetry;
    telemetry.takeID = takeID;
    telemetry.triggerNanos = trigger;
    telemetry.recordDevices(preferredDeviceUID_, uid, transport, builtIn);

    std::shared_ptr<DeviceCaptureUnit> primary, bridge;
    if (bridged) {
        primary = makeUnit("built-in", *builtIn);
        bridge = makeUnit("bluetooth", uid);
        captureLog().info("AudioCapture: Bluetooth bridge — built-in now, cutting over to the headset when it delivers");
    } else {
        primary = makeUnit("mic", preferredDeviceUID_);
    }
    primaryUnit_ = primary;
    bridgeUnit_ = bridge;
    telemetry.bridgeAttempted = bridge != nullptr;
    std::uint64_t generation;
    {
        // All four change under one lock, so a reader on another thread never sees the new
        // generation with the last take's outcome or bridge flag.
        std::lock_guard lock(flagsMutex_);
        engageOutcome_.reset();
        runningFlag_ = true;
        bridgedTake_ = bridged;
        generation = ++takeGeneration_;
    }

    // The built-in microphone is the active device of a bridged take until the headset takes over.
    const std::string effective = bridged ? *builtIn : uid;
    std::optional<AnchorCarry::DeviceKey> bridgeKey;
    if (bridged) bridgeKey = AnchorCarry::DeviceKey{*builtIn, uid};
    // Posted before either unit starts: the queue is serial, so the reset runs ahead of the new
    // units' first frames, which would otherwise be dropped or added to the old take's state.
    sampleQueue_->post([weak = sampleWeak_.weak(), effective, generation, primary, bridge, bridgeKey,
                        telemetry = std::move(telemetry), spare = std::move(spareSamples_)]() mutable {
        auto* engine = weak.get();
        if (!engine) return;
        engine->takeReset(effective, generation, primary, bridge, std::move(bridgeKey), std::move(spare));
        engine->take_->telemetry = std::move(telemetry);
        engine->take_->telemetry.pending = true;
    });
    const std::uint64_t t1 = clock_.uptimeNanos();
    primary->start();
    const std::uint64_t t2 = clock_.uptimeNanos();
    if (bridge) bridge->start();
    // The two times were taken just before each unit's start and are only written down here. This
    // block runs after the reset block, so they land in the new take's telemetry and are not
    // overwritten by it.
    sampleQueue_->post([weak = sampleWeak_.weak(), t1, t2, hasBridge = bridge != nullptr] {
        auto* engine = weak.get();
        if (!engine || !engine->take_->telemetry.pending) return;
        engine->take_->telemetry.primary.recordSessionRequested(t1);
        if (hasBridge) engine->take_->telemetry.bridge.recordSessionRequested(t2);
    });
}

// Runs on the sample queue before the take's first frame. A field added to the take needs its
// reset here, or its value carries over from the take before.
void AudioCapture::takeReset(const std::string& effectiveUID, std::uint64_t generation,
                             std::shared_ptr<DeviceCaptureUnit> primary, std::shared_ptr<DeviceCaptureUnit> bridge,
                             std::optional<AnchorCarry::DeviceKey> bridgeKey, std::vector<float> spareSamples) {
    auto& take = *take_;
    // Keeps whichever buffer is larger; the other one is freed with the parameter.
    if (spareSamples.capacity() > take.samples.capacity()) take.samples.swap(spareSamples);
    take.noFramesPolicy = {true, false};
    take.activeDeviceUID = effectiveUID;
    take.rescueUnit.reset();
    take.firedTimer.reset();
    scheduleNoFramesDeadline(generation);
    take.samples.clear();
    // Up to this many samples, appending frames does not reallocate the buffer.
    take.samples.reserve(keptSampleCapacity);
    take.armed = false;
    take.suppressedZeroFail = false;
    take.collecting = true;
    take.zeroDetector.reset();
    take.unarmedZeroSamples = 0;
    take.didFallbackToBuiltIn = false;
    take.initialStreamStartPTS.reset();
    take.canonicalPublished = 0;
    take.cutoverDone = false;
    take.btAbandoned = false;
    take.bridgeElapsed = 0;
    // Has to be read before bridge is moved from at the end of this method.
    take.isBridged = bridge != nullptr;
    take.bridgeDeviceKey = std::move(bridgeKey);
    take.bridgeRepair.reset();
    take.backstopRing.reset();
    take.primaryClock.reset();
    take.backstopClock.reset();
    take.postCutoverSamples = 0;
    take.primaryUnit = primary;
    take.bridgeUnit = bridge;
    // The active unit starts as the primary one and can change during the take, while primaryUnit
    // and bridgeUnit keep saying which unit is which.
    take.activeUnit = std::move(primary);
    take.standbyBridgeUnit = std::move(bridge);
}

// Ends the take and returns its WAV. The sample queue is held only while the state is settled and
// the samples are swapped out; the log line, the WAV and the stopping of the units come after it.
std::string AudioCapture::stop(StopDisposition disposition, CaptureTakeOutcome outcome) {
    {
        std::lock_guard lock(flagsMutex_);
        runningFlag_ = false;
    }
    std::vector<float> samples; // the take's, swapped out: the WAV is made outside the queue's section
    std::shared_ptr<DeviceCaptureUnit> rescue;
    // Frames queued before this block are still added to the take; those behind it meet collecting
    // == false and are dropped.
    sampleQueue_->sync([&] {
        auto& take = *take_;
        take.collecting = false;
        take.noFramesTimer.reset();
        take.noFramesPolicy.awaitingFirstFrame = false;
        if (handOverPending()) {
            take.telemetry.abandonBridge();
            // A kept take that ends before the headset took over is settled as a built-in
            // recording. Without this mark handOverPending() would stay true and
            // publishCanonicalTail() would hold back everything: with 16000 samples and none
            // published, the mark lets all 16000 go out.
            if (std::holds_alternative<CaptureStop::Keep>(disposition)) take.btAbandoned = true;
        }
        // Settled before the checks below, which compare the result with tooShort and not with
        // what the caller passed.
        outcome = CaptureStop::settledOutcome(disposition, outcome, take.samples.size());
        // Comes before the tail is published, so the tail is cut from the samples as the repair
        // leaves them.
        if (take.bridgeRepair) {
            if (std::holds_alternative<CaptureStop::Keep>(disposition) && outcome != CaptureTakeOutcome::tooShort)
                finishRepair();
            else
                discardRepair();
        }
        if (std::holds_alternative<CaptureStop::Keep>(disposition) && outcome != CaptureTakeOutcome::tooShort)
            publishCanonicalTail();
        samples.swap(take.samples);
        if (take.telemetry.pending) {
            const auto requested = take.telemetry.settledRequestedTransport(
                [this](const std::string& uid) { return AudioDevices::transportType(*hardware_, uid); });
            const auto key = deviceKeys_->key(take.telemetry.deviceKeyComponents);
            if (auto finished = take.telemetry.finish(outcome, clock_.uptimeNanos(), key, requested)) {
                sendTelemetry(finished->summary.line());
                // flagsMutex_ is taken here while the sample queue is held. Code that holds the
                // mutex must therefore not wait for the sample queue, or the two would block each
                // other; stop() and start() release it first.
                std::lock_guard lock(flagsMutex_);
                engageOutcome_ = std::move(finished->engage);
            }
        }
        rescue = take.rescueUnit;
    });

    captureLog().info(
        CaptureStop::logLine(samples.size(), AudioNormalize::peak(samples), CaptureStop::quietTakeGain(samples)));
    std::string wav = CaptureStop::canonicalWAV(samples);
    // Kept for the next take's start; a longer take's grown buffer goes with this scope.
    samples.clear();
    // clear() keeps the capacity, and start() hands this buffer to the next take's reset.
    if (samples.capacity() <= keptSampleCapacity) spareSamples_ = std::move(samples);
    std::erase_if(stoppedUnits_, [](const auto& unit) { return unit.expired(); });
    for (const auto& unit : {primaryUnit_, bridgeUnit_, rescue}) {
        if (!unit) continue;
        unit->stop();
        // Only weak pointers are listed, so this keeps no unit alive. The next start() settles
        // those that still exist.
        stoppedUnits_.push_back(unit);
    }
    return wav;
}

// Counts the buffer kept between takes, not the one a running take is filling.
std::size_t AudioCapture::heldSampleCapacity() const {
    return spareSamples_.capacity();
}

// Waits until the units' session queues and the sample queue have worked off what they held.
// Session work posts openings and errors to the sample queue, and a rescue unit can appear
// meanwhile, so the list of units is built afresh for a second round.
void AudioCapture::settle() {
    for (int round = 0; round < 2; ++round) {
        std::vector<std::shared_ptr<DeviceCaptureUnit>> units{primaryUnit_, bridgeUnit_};
        for (const auto& stopped : stoppedUnits_) units.push_back(stopped.lock());
        sampleQueue_->sync([&] { units.push_back(take_->rescueUnit); });
        for (const auto& unit : units)
            if (unit) unit->settleSessionQueue();
        // An empty block on the serial queue returns only after everything posted before it has
        // run.
        sampleQueue_->sync([] {});
    }
}

// --- sinks -----------------------------------------------------------------------------------------

void AudioCapture::installCaptureEventSinkAndReplayExisting(CaptureEventSink sink) {
    // Installing and replaying in one block leaves no gap: a frame is either in the replayed
    // samples or reaches the sink afterwards, never both and never neither.
    sampleQueue_->sync([&] {
        auto& take = *take_;
        take.onCaptureEvent = std::move(sink);
        if (!take.collecting || !take.onCaptureEvent) return;
        const auto start = std::uint64_t(frameNanos(take.initialStreamStartPTS.value_or(0)));
        // The replay tells of a settled bridge before the audio. While the hand-over is pending
        // nothing is said, as the event is still to come.
        if (take.isBridged && (take.cutoverDone || take.btAbandoned)) take.onCaptureEvent(CaptureBridgeResolvedEvent{});
        if (!take.samples.empty()) take.onCaptureEvent(CaptureAudioEvent{take.samples, start});
    });
}

// Unlike the installing method above, this replays nothing, so the sink hears only what is emitted
// from now on.
void AudioCapture::setCaptureEventSink(CaptureEventSink sink) {
    sampleQueue_->sync([&] { take_->onCaptureEvent = std::move(sink); });
}

// Once this returns, the former sink is no longer called, since events go out on the queue it
// waited for.
void AudioCapture::clearCaptureEventSink() {
    sampleQueue_->sync([&] { take_->onCaptureEvent = nullptr; });
}

void AudioCapture::emit(const CaptureDurabilityEvent& event) {
    if (take_->onCaptureEvent) take_->onCaptureEvent(event);
}

void AudioCapture::emitAudio(const std::vector<float>& samples, double ptsSeconds) {
    if (samples.empty() || !take_->onCaptureEvent) return;
    emit(CaptureAudioEvent{samples, eventNanos(ptsSeconds, clock_)});
}

bool AudioCapture::handOverPending() const {
    const auto& take = *take_;
    return take.isBridged && !take.cutoverDone && !take.btAbandoned;
}

// Passes on the samples that onCanonicalSamples has not had yet. canonicalPublished counts those
// already sent: with 16000 sent and 16160 held, the last 160 go out and the count becomes 16160.
void AudioCapture::publishCanonicalTail() {
    auto& take = *take_;
    const auto count = std::int64_t(take.samples.size());
    // The built-in audio recorded so far may still be changed by the hand-over, so it is held
    // back. The count is only lowered if the take has become shorter than what was sent.
    if (handOverPending()) {
        take.canonicalPublished = std::min(take.canonicalPublished, count);
        return;
    }
    const std::int64_t published = std::max<std::int64_t>(take.canonicalPublished, 0);
    // Moves on even when nobody listens, so a listener set later gets only newer samples. If the
    // take shrank from 500 sent to 400 held, nothing is sent and the count drops to 400.
    take.canonicalPublished = count;
    if (published < count && onCanonicalSamples)
        onCanonicalSamples(std::span<const float>(take.samples).subspan(std::size_t(published)));
}

// --- buffers ---------------------------------------------------------------------------------------

void AudioCapture::endFirstFrameWait() {
    take_->noFramesPolicy.awaitingFirstFrame = false;
    take_->noFramesTimer.reset();
}

// Routes a frame by the part its unit plays at this moment. A frame from a unit with no part in
// the take, such as one left from an earlier take, falls through all the branches and is dropped.
void AudioCapture::handleFrame(DeviceCaptureUnit& unit, std::vector<float>&& samples, double ptsSeconds,
                               bool hasSignal, std::uint64_t arrivalNanos) {
    auto& take = *take_;
    if (!take.collecting) return;
    const bool fromActive = &unit == take.activeUnit.get();
    const bool fromRescue = &unit == take.rescueUnit.get();
    // Only the active or the rescue unit ends the wait for a first frame. A standby headset's
    // buffers do not, since they may be silent and bring the take nothing.
    const bool firstFrame = take.noFramesPolicy.awaitingFirstFrame && (fromActive || fromRescue);
    if (firstFrame) endFirstFrameWait();
    if (take.telemetry.pending) {
        const auto count = std::int64_t(samples.size());
        if (&unit == take.primaryUnit.get()) take.telemetry.primary.recordFrame(count, ptsSeconds, arrivalNanos, hasSignal);
        else if (&unit == take.bridgeUnit.get())
            take.telemetry.bridge.recordFrame(count, ptsSeconds, arrivalNanos, hasSignal);
        if (firstFrame) captureLog().info(firstBufferLine(unit, ptsSeconds, arrivalNanos));
    }
    // Tested before the plain active case: while a repair is under way, the active unit's frames
    // have to go through it and not straight into the take.
    if (fromActive && take.bridgeRepair) {
        processHeadsetFrame(unit, samples, ptsSeconds, hasSignal);
    } else if (fromActive) {
        processActiveFrame(unit, samples, ptsSeconds, hasSignal);
    } else if (fromRescue) {
        // The rescue unit is promoted first, so its frame is processed as the take's active input.
        promoteRescueUnit();
        processActiveFrame(unit, samples, ptsSeconds, hasSignal);
    } else if (&unit == take.standbyBridgeUnit.get() && handOverPending()) {
        // Silent headset buffers are dropped; the first one with signal takes over.
        if (hasSignal) performCutover(ptsSeconds, samples);
    } else if (&unit == take.primaryUnit.get() && take.bridgeRepair) {
        processBackstopFrame(samples, ptsSeconds);
    }
}

// The capture's start in milliseconds after start(): the session requested and opened, the first
// buffer's arrival and its first sample's capture time.
std::string AudioCapture::firstBufferLine(const DeviceCaptureUnit& unit, double ptsSeconds,
                                          std::uint64_t arrivalNanos) const {
    const auto& telemetry = take_->telemetry;
    const auto& marks = &unit == take_->bridgeUnit.get() ? telemetry.bridge : telemetry.primary;
    // The difference is taken in doubles, so a time before the trigger gives a negative number
    // where unsigned subtraction would wrap. A trigger at 2000000000 and an arrival at 2085400000
    // give "85.4"; a mark not recorded yet gives "na".
    const auto after = [origin = telemetry.triggerNanos](std::optional<std::uint64_t> at) {
        return at ? fixedDecimals((double(*at) - double(origin)) / 1e6, 1) : std::string("na");
    };
    return "AudioCapture[" + unit.tag() + "]: first buffer take=" + telemetry.takeID +
           " requested_ms=" + after(marks.sessionRequestedNanos) + " opened_ms=" + after(marks.openReturnedNanos) +
           " arrived_ms=" + after(arrivalNanos) + " first_sample_ms=" + after(eventNanos(ptsSeconds, clock_));
}

// Appends the frame first, then settles the hand-over window, tells the sink, runs the observers
// and publishes last, so publishing sees a hand-over that this very frame has settled.
void AudioCapture::processActiveFrame(DeviceCaptureUnit& unit, const std::vector<float>& samples, double ptsSeconds,
                                      bool hasSignal) {
    auto& take = *take_;
    // The first finite time is kept as the start of the take, which the replay to a late sink
    // uses.
    if (!take.initialStreamStartPTS && std::isfinite(ptsSeconds)) take.initialStreamStartPTS = ptsSeconds;
    take.samples.insert(take.samples.end(), samples.begin(), samples.end());
    bool abandonedNow = false;
    if (handOverPending()) {
        take.bridgeElapsed += std::int64_t(samples.size());
        // The window is measured in recorded samples, not by a timer, so it advances only while
        // the built-in microphone delivers.
        if (take.bridgeElapsed >= handOverWindowSamples) {
            abandonHandOverAtWindow(samples, ptsSeconds);
            abandonedNow = true;
        }
    }
    // The frame that closes the window was handed to abandonHandOverAtWindow with its time, so it
    // is not emitted a second time here.
    if (!abandonedNow) emitAudio(samples, ptsSeconds);
    rawSideObservers(unit, samples, hasSignal);
    if (take.armed) {
        take.unarmedZeroSamples = 0;
    } else if (!take.isBridged && !take.didFallbackToBuiltIn) {
        // The observers have just run and would have armed the take at any signal, so each sample
        // counted here is silent. The flag allows one switch per take, and a bridged take never
        // gets here.
        take.unarmedZeroSamples += std::int64_t(samples.size());
        if (take.unarmedZeroSamples >= armFallbackSamples) {
            take.didFallbackToBuiltIn = true;
            switchActiveToBuiltIn();
        }
    }
    publishCanonicalTail();
}

// Watches the raw input for silence that is a fault and not a quiet room. Exact zeros alone are
// not enough for an error: the unit must also report a zero-run anomaly.
void AudioCapture::rawSideObservers(DeviceCaptureUnit& unit, const std::vector<float>& samples, bool hasSignal) {
    auto& take = *take_;
    // The first signal arms the take, and nothing but the next reset disarms it, so onArmed is
    // notified once per take.
    if (!take.armed && hasSignal) {
        take.armed = true;
        notify(&AudioCapture::onArmed);
        unit.clearZeroRunAnomaly();
        take.suppressedZeroFail = false;
    } else if (hasSignal) {
        unit.clearZeroRunAnomaly();
        take.suppressedZeroFail = false;
    } else if (take.suppressedZeroFail && unit.zeroRunAnomaly()) {
        take.suppressedZeroFail = false;
        captureLog().info("AudioCapture: interference observed after a suppressed zero-fail — aborting (D-102)");
        notify(&AudioCapture::onRuntimeError, std::string(silentInputMessage));
    }
    // Frames with signal are fed in too, marked as not zero, so the detector sees where a run of
    // zeros ends.
    switch (take.zeroDetector.ingest(!hasSignal, std::int64_t(samples.size()))) {
    case ZeroRunDetector::Action::none:
        break;
    case ZeroRunDetector::Action::recover:
        unit.requestRecover();
        break;
    case ZeroRunDetector::Action::fail:
        if (unit.zeroRunAnomaly()) {
            captureLog().info("AudioCapture: input stuck at exact zero — recovery failed (D-096)");
            notify(&AudioCapture::onRuntimeError, std::string(silentInputMessage));
        } else {
            // Remembered so that the check above looks at the unit again on every silent frame,
            // until a signal or an anomaly settles it.
            take.suppressedZeroFail = true;
            captureLog().info(
                "AudioCapture: sustained exact-zero input with healthy controls — treating as silence (BT codec gating?, D-102)");
        }
        break;
    }
    // Gets each frame that reaches the observers, silent ones included, whatever was decided
    // above.
    if (onSamples) onSamples(samples);
}

} // namespace scrivet
