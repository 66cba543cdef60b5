#pragma once
// The application's side of the self-updater: it starts the updater once at launch (none in a gallery
// or demo launch, none where the platform has no updater), keeps background checks and the updater's
// alerts from interrupting a take, and runs the menu's "Check for Updates…", which the status menu
// shows only while an updater exists.

#include "ScrivetMac/Controller/TakeModel.hpp"

#include "Platform/Updater/SoftwareUpdater.hpp"

#include <functional>
#include <memory>

namespace scrivet {

class DictationController;

// Whether a take is being recorded or worked on: recording, or preparing, listening, transcribing or
// cleaning. Idle, inserted, copied, an error and a mode flash are not busy.
bool dictationBusy(bool isRecording, const TakeState& state);
// The same over the controller's published values.
bool dictationBusy(const DictationController& controller);

// Thread safety: main thread only, as the updater's callbacks.
class UpdateGate final : public SoftwareUpdaterDelegate {
public:
    struct Dependencies {
        // Whether dictation is busy now (the take controller's published values, see dictationBusy).
        std::function<bool()> dictationBusy;
        // Brings the application forward, ignoring other applications.
        std::function<void()> activateIgnoringOtherApps;
        // The system's alert sound.
        std::function<void()> beep;
    };

    explicit UpdateGate(Dependencies dependencies);
    ~UpdateGate() override;
    UpdateGate(const UpdateGate&) = delete;
    UpdateGate& operator=(const UpdateGate&) = delete;

    // Creates the updater once, unless the launch shows demonstration data; later calls do nothing.
    void start(const SoftwareUpdaterFactory& makeUpdater, bool demonstrationLaunch);
    // Whether an updater was created: the status menu's "Check for Updates…" follows it.
    bool updaterExists() const { return updater_ != nullptr; }

    // "Check for Updates…": beeps and starts nothing while dictation is busy; otherwise brings the
    // application forward and asks the updater (if any) to check.
    void checkForUpdatesMenu(const void* sender);

    void mayPerformUpdateCheck(UpdateCheckKind kind) override;
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    void willShowModalAlert() override;

private:
    bool busy() const;

    Dependencies deps_;
    bool started_ = false;
    std::unique_ptr<SoftwareUpdater> updater_;
};

} // namespace scrivet
