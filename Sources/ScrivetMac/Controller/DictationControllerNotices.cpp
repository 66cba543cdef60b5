// Listen watchdog events and the short-lived capture fallback notices of the recording overlay.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include <chrono>

namespace scrivet {

namespace {

// Turns watchdog events and capture fallbacks into the overlay's single notice, or into a stop of
// the take. All of it runs on the main thread and writes the same listenNotice, so a later notice
// replaces an earlier one. Fallback notices clear themselves after four seconds, while the
// watchdog's notices stay until another event changes them.
constexpr auto fallbackNoticeSeconds = std::chrono::seconds(4);
constexpr float promptVolume = 0.5f;

} // namespace

void DictationController::handleWatchdogEvents(const std::vector<ListenWatchdogEvent>& events) {
    mainChecker_.assertOnSequence("DictationController::handleWatchdogEvents");
    for (const auto& event : events) {
        if (const auto* prompt = std::get_if<ListenWatchdogEvent::IdlePrompt>(&event.value)) {
            TriggerTrace::log("watchdog idlePrompt level=" + std::to_string(prompt->level));
            listenNotice.set(ListenNotice::stillThere(static_cast<int>(prompt->level)));
            sounds_.play("Pop", promptVolume);
        } else if (std::holds_alternative<ListenWatchdogEvent::IdleCleared>(event.value)) {
            // The idle prompt may have covered the two-minute warning, so that warning is put back
            // if the session has already had it.
            listenNotice.set(sessionWarned_ ? std::optional(ListenNotice::twoMinutesLeft()) : std::nullopt);
        } else if (std::holds_alternative<ListenWatchdogEvent::IdleStop>(event.value)) {
            stop("watchdog-idle-120s");
        } else if (std::holds_alternative<ListenWatchdogEvent::SessionWarning>(event.value)) {
            TriggerTrace::log("watchdog sessionWarning");
            listenNotice.set(ListenNotice::twoMinutesLeft());
            sounds_.play("Pop", promptVolume);
            // Remembered for the IdleCleared branch, which would otherwise clear the notice
            // altogether.
            sessionWarned_ = true;
        } else {
            // Takes whatever event kind is left, so a new kind added without its own branch would
            // stop the recording.
            stop("watchdog-session-20m");
        }
    }
}

void DictationController::showFallbackNotice(const ListenNotice& notice) {
    listenNotice.set(notice);
    // Drops the earlier timer first: if the same notice were shown twice, the old timer's
    // comparison would match and clear the second one too early.
    fallbackNoticeTask_.reset();
    const std::int64_t captured = generation_;
    WeakRef<DictationController> weak = weak_.weak();
    fallbackNoticeTask_ = clock_.schedule(fallbackNoticeSeconds, std::nullopt, *deps_.mainQueue,
                                          [weak, captured, notice] {
                                              auto* self = weak.get();
                                              // Clears only its own notice in its own take. If the
                                              // two-minute warning replaces it after two seconds,
                                              // the values differ at four seconds and the warning
                                              // stays.
                                              if (!self || self->generation_ != captured ||
                                                  !self->isRecording.value() ||
                                                  self->listenNotice.value() != notice)
                                                  return;
                                              self->listenNotice.set(std::nullopt);
                                          });
}

void DictationController::showBluetoothFallbackNotice() {
    mainChecker_.assertOnSequence("DictationController::showBluetoothFallbackNotice");
    // A report arriving after the recording has ended is dropped.
    if (!isRecording.value()) return;
    TriggerTrace::log("capture bluetooth fallback → built-in");
    showFallbackNotice(ListenNotice::bluetoothFallback());
}

void DictationController::showMicFallbackNotice(std::uint64_t captureGen) {
    mainChecker_.assertOnSequence("DictationController::showMicFallbackNotice");
    // The capture generation also rejects a late report from an earlier capture while a new one is
    // already recording.
    if (!isRecording.value() || captureGen != captureTakeGeneration_) return;
    TriggerTrace::log("capture no-frames fallback → built-in");
    showFallbackNotice(ListenNotice::micFallback());
}

} // namespace scrivet
