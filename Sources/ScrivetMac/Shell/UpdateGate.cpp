/*
 * Stands between the updater and dictation: while a take is busy, background checks are refused,
 * the menu command only beeps and an alert does not bring the application forward. All of these
 * ask the same busy() question, afresh each time.
 */
#include "ScrivetMac/Shell/UpdateGate.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include <utility>

namespace scrivet {

bool dictationBusy(bool isRecording, const TakeState& state) {
    if (isRecording) return true;
    return state.is<TakeState::Preparing>() || state.is<TakeState::Listening>() ||
           state.is<TakeState::Transcribing>() || state.is<TakeState::Cleaning>();
}

bool dictationBusy(const DictationController& controller) {
    return dictationBusy(controller.isRecording.value(), controller.state.value());
}

UpdateGate::UpdateGate(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The updater goes first: it must not call back into a gate that is being destroyed.
UpdateGate::~UpdateGate() { updater_.reset(); }

// Without a callback dictation counts as not busy.
bool UpdateGate::busy() const { return deps_.dictationBusy && deps_.dictationBusy(); }

void UpdateGate::start(const SoftwareUpdaterFactory& makeUpdater, bool demonstrationLaunch) {
    if (started_) return;
    // Set before the test below, so a demonstration launch uses up the one start and a later call
    // creates no updater.
    started_ = true;
    if (demonstrationLaunch || !makeUpdater) return;
    updater_ = makeUpdater(*this);
}

void UpdateGate::checkForUpdatesMenu(const void* sender) {
    if (busy()) {
        if (deps_.beep) deps_.beep();
        return;
    }
    if (deps_.activateIgnoringOtherApps) deps_.activateIgnoringOtherApps();
    if (updater_) updater_->checkForUpdates(sender);
}

void UpdateGate::mayPerformUpdateCheck(UpdateCheckKind kind) {
    // Throwing is how the check is refused; other kinds pass even during a take.
    if (kind == UpdateCheckKind::background && busy()) throw UpdateCheckRefused{};
}

void UpdateGate::willShowModalAlert() {
    if (busy()) return;
    if (deps_.activateIgnoringOtherApps) deps_.activateIgnoringOtherApps();
}

} // namespace scrivet
