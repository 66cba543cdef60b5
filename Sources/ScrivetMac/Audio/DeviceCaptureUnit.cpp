/*
 * Opens one input for a take, turns its buffers into canonical samples and puts changed volumes
 * and mutes back at teardown. start() and stop() flip runningFlag_ at once and leave the rest to
 * the session queue, where configureSession picks the device, attaches the buffer handler and sets
 * the guards. Buffers go through captureOutput to onFrame. To drop the converter or detach the
 * handler, session work crosses to the sample queue with a synchronous job. The guards note their
 * changes in savedInputVolumes_ and savedInputMutes_, which teardownGuards writes back.
 */
#include "ScrivetMac/Audio/DeviceCaptureUnit.hpp"

#include "ScrivetMac/Audio/AudioDevices.hpp"
#include "ScrivetMac/Audio/CanonicalConverter.hpp"
#include "ScrivetMac/Audio/CaptureLog.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {
constexpr int controlElements[] = {0, 1, 2};
}

std::shared_ptr<DeviceCaptureUnit> DeviceCaptureUnit::make(std::string tag, std::string preferredUID,
                                                           std::shared_ptr<AudioHardware> hardware,
                                                           std::shared_ptr<SerialQueue> sampleQueue,
                                                           Clock& clock) {
    // The error handler is attached here and not in the constructor, because a weak pointer to the
    // unit can be had only once a shared_ptr owns it. Being weak, it does not make the session
    // keep its own owner alive.
    std::shared_ptr<DeviceCaptureUnit> unit(new DeviceCaptureUnit(std::move(tag), std::move(preferredUID),
                                                                  std::move(hardware), std::move(sampleQueue),
                                                                  clock));
    std::weak_ptr<DeviceCaptureUnit> weak = unit;
    unit->session_->setErrorHandler([weak](const std::string& message) {
        if (auto alive = weak.lock()) alive->runtimeError(message);
    });
    return unit;
}

// The parameters are moved from, so session_ and sessionQueue_ are built from the members
// hardware_ and tag_. This relies on both being declared before them in the class.
DeviceCaptureUnit::DeviceCaptureUnit(std::string tag, std::string preferredUID, std::shared_ptr<AudioHardware> hardware,
                                     std::shared_ptr<SerialQueue> sampleQueue, Clock& clock)
    : tag_(std::move(tag)), preferredUID_(std::move(preferredUID)), hardware_(std::move(hardware)),
      session_(hardware_->makeCaptureSession()),
      sessionQueue_(std::make_shared<SerialQueue>("com.scrivet.audio.session." + tag_)),
      sampleQueue_(std::move(sampleQueue)), clock_(clock) {}

DeviceCaptureUnit::~DeviceCaptureUnit() = default;

// Only a weak pointer goes along with the work, unlike in stop(), whose job captures a shared one.
void DeviceCaptureUnit::onSessionQueue(std::function<void(DeviceCaptureUnit&)> work) {
    postGuarded(*sessionQueue_, weak_from_this(), std::move(work));
}

// The queue is serial, so an empty synchronous job returns after the work posted before it.
void DeviceCaptureUnit::settleSessionQueue() { sessionQueue_->sync([] {}); }

void DeviceCaptureUnit::start() {
    // Set before the session is opened, as captureOutput drops every buffer that arrives while the
    // flag is false.
    runningFlag_.store(true);
    onSessionQueue([](DeviceCaptureUnit& unit) {
        unit.configureSession(unit.preferredUID_);
        if (!unit.session_->isRunning()) unit.session_->startRunning();
        if (unit.onSessionOpened) unit.onSessionOpened(unit, unit.clock_.uptimeNanos());
    });
}

void DeviceCaptureUnit::configureSession(const std::string& uid) {
    const std::string pref = uid.empty() ? "auto" : "pinned";
    const auto device = AudioDevices::resolveCaptureDevice(*hardware_, uid);
    // The second argument is true when no identifier was given, that is, when the device is the
    // system default and not a pinned one.
    if (!device || !session_->setInput(*device, uid.empty())) {
        captureLog().info("AudioCapture[" + tag_ + "]: no capture device (pref=" + pref + ")");
        if (onSessionError) onSessionError(*this, "No microphone available.");
        return;
    }
    std::weak_ptr<DeviceCaptureUnit> weak = weak_from_this();
    session_->setBufferHandler(
        [weak](CaptureBuffer&& buffer) {
            if (auto unit = weak.lock()) unit->captureOutput(std::move(buffer));
        },
        sampleQueue_);
    captureLog().info("AudioCapture[" + tag_ + "]: capturing pref=" + pref);
    deviceUID_ = *device;
    // The order matters: the baseline must be read before the boost writes 1.0, or teardown would
    // restore the raised volume instead of the user's.
    baselineInputVolumes_ = snapshotInputVolumes(*device);
    boostInputVolume(*device);
    clearInputMute(*device);
    installMuteListener(*device);
}

void DeviceCaptureUnit::captureOutput(CaptureBuffer&& buffer) {
    // Taken before the conversion, so that the time spent converting does not count towards the
    // arrival.
    const std::uint64_t arrival = clock_.uptimeNanos();
    if (!runningFlag_.load()) return;
    // Requires at least one whole frame; a stereo buffer with a single sample is dropped.
    if (buffer.channels == 0 || !(buffer.sampleRate > 0) || buffer.samples.size() < buffer.channels) return;
    // A change of rate or channel count starts a new converter, because the carried position and
    // last sample are measured in frames of the old format.
    if (!converter_ || !converter_->accepts(buffer.sampleRate, buffer.channels))
        converter_ = std::make_unique<CanonicalConverter>(buffer.sampleRate, buffer.channels);
    auto samples = converter_->convert(buffer.samples);
    if (samples.empty()) return;
    // The test is for exact zeros: one sample of faint noise already counts as signal, so a quiet
    // room is not taken for a muted device.
    const bool hasSignal = std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    if (onFrame) onFrame(*this, std::move(samples), buffer.ptsSeconds, hasSignal, arrival);
}

void DeviceCaptureUnit::runtimeError(const std::string& message) {
    const std::string text = message.empty() ? "capture error" : message;
    captureLog().info("AudioCapture[" + tag_ + "]: runtime error — " + text);
    if (onSessionError) onSessionError(*this, text);
}

void DeviceCaptureUnit::stop() {
    // Cleared on the caller's thread, so buffers and mute callbacks still waiting are ignored even
    // before the teardown gets its turn on the session queue.
    runningFlag_.store(false);
    // The teardown holds the unit: a unit let go right after its stop still restores the device.
    sessionQueue_->post([self = shared_from_this()] {
        DeviceCaptureUnit& unit = *self;
        unit.teardownGuards();
        unit.deviceUID_.reset();
        // No buffer callback runs once the handler is detached on the sample queue.
        unit.sampleQueue_->sync([&unit] { unit.session_->setBufferHandler({}, nullptr); });
        unit.session_->removeInput();
        if (unit.session_->isRunning()) unit.session_->stopRunning();
    });
}

// The listener goes first. reconfigure() runs this with runningFlag_ still true, so a listener
// left in place would answer the mutes restored here by clearing them again. The baseline is
// dropped last, as it describes only the device being left.
void DeviceCaptureUnit::teardownGuards() {
    removeMuteListener();
    restoreInputVolumes();
    restoreInputMutes();
    baselineInputVolumes_.clear();
}

void DeviceCaptureUnit::requestRecover() {
    onSessionQueue([](DeviceCaptureUnit& unit) { unit.recoverInputSignal(); });
}

// Acts only on a running unit whose open device is Bluetooth and is not already the built-in one;
// otherwise the call changes nothing. The old device gets its volumes and mutes back before the
// new one is opened, and configureSession then takes a new baseline and new guards for the new
// device.
void DeviceCaptureUnit::reconfigure(std::string builtInUID) {
    onSessionQueue([builtInUID = std::move(builtInUID)](DeviceCaptureUnit& unit) {
        if (!unit.runningFlag_.load() || !unit.deviceUID_) return;
        const auto device = AudioDevices::device(*unit.hardware_, *unit.deviceUID_);
        if (!device || !TransportTypeCode::isBluetooth(device->transportType.value_or(0)) || device->uid == builtInUID)
            return;
        captureLog().info("AudioCapture[" + unit.tag_ + "]: reconfiguring onto the built-in mic");
        unit.teardownGuards();
        // The converter belongs to the sample queue, hence the hop. Dropping it keeps the first
        // built-in samples from being interpolated from the headset's last one, even when both
        // devices share a format.
        unit.sampleQueue_->sync([&unit] { unit.converter_.reset(); });
        unit.configureSession(builtInUID);
    });
}

// --- device guards -------------------------------------------------------------------------------

std::map<int, float> DeviceCaptureUnit::snapshotInputVolumes(const std::string& uid) {
    std::map<int, float> volumes;
    for (int element : controlElements) {
        // Elements without a volume control or a readable value are left out of the map;
        // boostInputVolume then falls back to the volume it read itself.
        if (!hardware_->hasControl(uid, AudioControl::volume, element)) continue;
        if (auto volume = hardware_->readControl(uid, AudioControl::volume, element)) volumes[element] = *volume;
    }
    return volumes;
}

bool DeviceCaptureUnit::boostInputVolume(const std::string& uid) {
    std::vector<std::pair<int, float>> settable;
    for (int element : controlElements) {
        if (!hardware_->hasControl(uid, AudioControl::volume, element) ||
            !hardware_->isControlSettable(uid, AudioControl::volume, element))
            continue;
        if (auto volume = hardware_->readControl(uid, AudioControl::volume, element))
            settable.emplace_back(element, *volume);
    }
    float loudest = 0;
    for (const auto& [element, volume] : settable) loudest = std::max(loudest, volume);
    if (settable.empty() || loudest >= 0.8f) return false;
    for (const auto& entry : settable) {
        const int element = entry.first; // a plain name: lambdas below capture it
        const float volume = entry.second;
        // A rejected write is not saved, so teardown leaves that element alone.
        if (!hardware_->writeControl(uid, AudioControl::volume, element, 1.0f)) continue;
        // The first saved value wins. A second boost during recovery would otherwise replace the
        // original volume with one seen mid-take.
        const bool saved = std::any_of(savedInputVolumes_.begin(), savedInputVolumes_.end(), [&](const SavedVolume& s) {
            return s.uid == uid && s.element == element;
        });
        if (saved) continue;
        // The baseline is preferred to the current volume. If an element starts at 0.9, is not
        // boosted, and later drops to 0.1, recovery raises it to 1.0 but saves 0.9 for the
        // teardown.
        const auto baseline = baselineInputVolumes_.find(element);
        savedInputVolumes_.push_back({uid, element, baseline != baselineInputVolumes_.end() ? baseline->second : volume});
    }
    captureLog().info("AudioCapture[" + tag_ + "]: input volume " + fixedDecimals(loudest, 2) + " → 1.0 on " +
                      std::to_string(savedInputVolumes_.size()) + " element(s)");
    return true;
}

// Remembers only the mutes that were on and that it managed to clear, so restoreInputMutes does
// not mute an element the user had left open.
void DeviceCaptureUnit::clearInputMute(const std::string& uid) {
    for (int element : controlElements) {
        if (!hardware_->hasControl(uid, AudioControl::mute, element) ||
            !hardware_->isControlSettable(uid, AudioControl::mute, element))
            continue;
        const auto muted = hardware_->readControl(uid, AudioControl::mute, element);
        if (!muted || *muted == 0.0f) continue;
        if (!hardware_->writeControl(uid, AudioControl::mute, element, 0.0f)) continue;
        savedInputMutes_.push_back({uid, element});
        captureLog().info("AudioCapture[" + tag_ + "]: input was muted — unmuted element " + std::to_string(element) +
                          " for the take");
    }
}

void DeviceCaptureUnit::installMuteListener(const std::string& uid) {
    // Old listeners are removed first, so that calling this twice does not leave two callbacks on
    // one element.
    removeMuteListener();
    std::weak_ptr<DeviceCaptureUnit> weak = weak_from_this();
    for (int element : controlElements) {
        if (!hardware_->hasControl(uid, AudioControl::mute, element)) continue;
        // The callback holds the unit weakly, since the unit itself owns a share of the hardware
        // that takes the callback. The device identifier is copied, so it stays tied to the device
        // listened to.
        const auto id = hardware_->addMuteListener(uid, element, sessionQueue_, [weak, uid] {
            if (auto unit = weak.lock()) unit->counterUnmute(uid, "mute flipped mid-take");
        });
        if (id) muteListenerEntries_.emplace_back(element, *id);
    }
    if (!muteListenerEntries_.empty()) muteListenerDevice_ = uid;
    else muteListenerDevice_.reset();
}

void DeviceCaptureUnit::removeMuteListener() {
    for (const auto& [element, id] : muteListenerEntries_) hardware_->removeMuteListener(id);
    muteListenerEntries_.clear();
    muteListenerDevice_.reset();
}

// Each entry names its own device, so the right one is restored whatever deviceUID_ holds by then.
// Clearing the list makes a second teardown write nothing.
void DeviceCaptureUnit::restoreInputVolumes() {
    for (const auto& saved : savedInputVolumes_)
        hardware_->writeControl(saved.uid, AudioControl::volume, saved.element, saved.volume);
    savedInputVolumes_.clear();
}

void DeviceCaptureUnit::restoreInputMutes() {
    for (const auto& saved : savedInputMutes_) hardware_->writeControl(saved.uid, AudioControl::mute, saved.element, 1.0f);
    savedInputMutes_.clear();
}

// Reached from the mute listener and from recoverInputSignal. It reads the control instead of
// trusting the notification, so a flip back to unmuted does nothing. A mute cleared here is not
// added to savedInputMutes_, so teardown does not set it again.
void DeviceCaptureUnit::counterUnmute(const std::string& uid, const std::string& reason) {
    if (!runningFlag_.load()) return;
    for (int element : controlElements) {
        if (!hardware_->hasControl(uid, AudioControl::mute, element)) continue;
        const auto muted = hardware_->readControl(uid, AudioControl::mute, element);
        if (!muted || *muted == 0.0f) continue;
        // Raised before the write is tried, so a mute that cannot be cleared is reported as well.
        zeroRunAnomaly_.store(true);
        const std::string prefix = "AudioCapture[" + tag_ + "]: ";
        if (!hardware_->isControlSettable(uid, AudioControl::mute, element)) {
            captureLog().info(prefix + "muted input element " + std::to_string(element) +
                              " observed but not settable (D-102 evidence)");
        } else if (!hardware_->writeControl(uid, AudioControl::mute, element, 0.0f)) {
            captureLog().info(prefix + "counter-unmute (" + reason + ") element " + std::to_string(element) +
                              " FAILED — mute observed, write rejected (D-102 evidence)");
        } else {
            captureLog().info(prefix + "counter-unmute (" + reason + ") element " + std::to_string(element) +
                              " — external mute during take (D-096)");
        }
    }
}

// Tries both causes the unit can act on, a mute and a low volume, and flags an anomaly for
// whichever it finds. Without a running take, or with the device gone, it does nothing.
void DeviceCaptureUnit::recoverInputSignal() {
    if (!runningFlag_.load() || !deviceUID_ || !AudioDevices::device(*hardware_, *deviceUID_)) return;
    const std::string uid = *deviceUID_;
    counterUnmute(uid, "zero-signal watchdog");
    if (boostInputVolume(uid)) zeroRunAnomaly_.store(true);
    captureLog().info("AudioCapture[" + tag_ + "]: zero-signal recovery attempted on the active device");
}

} // namespace scrivet
