#pragma once
// The self-update framework seam: the updater the application starts at launch, which checks a feed,
// downloads and installs on its own, and the callbacks through which the application may refuse a
// check or keep its alerts back. A platform without a self-updater makes none.

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace scrivet {

// The kinds of update check the updater asks about.
enum class UpdateCheckKind {
    userInitiated,   // the user asked for it
    background,      // a scheduled check
    informationOnly, // a probe for information that installs nothing
};

// The refusal of an update check: domain "com.scrivet.updates", code 1, "Dictation in progress".
struct UpdateCheckRefused : std::exception {
    static constexpr const char* domain = "com.scrivet.updates";
    static constexpr int code = 1;
    static constexpr const char* localizedDescription = "Dictation in progress";
    const char* what() const noexcept override { return localizedDescription; }
};

// What the updater asks of the application; called on the main thread.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // Returns when the check may run; throws UpdateCheckRefused to refuse it (the updater decides when
    // to try again).
    virtual void mayPerformUpdateCheck(UpdateCheckKind kind) = 0;
    // Whether scheduled updates may be announced by a gentle reminder rather than a window.
    virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    // The updater's own interface is about to show a modal alert.
    virtual void willShowModalAlert() = 0;
};

// The started updater. Thread safety: main thread only.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    // A check on the user's behalf; `sender` is the object of the menu action, or null, passed through.
    virtual void checkForUpdates(const void* sender) = 0;
};

// Creates and starts the platform's updater with `delegate` as its delegate and its interface's; none
// when the platform has no self-updater. The delegate outlives the updater.
using SoftwareUpdaterFactory = std::function<std::unique_ptr<SoftwareUpdater>(SoftwareUpdaterDelegate& delegate)>;

} // namespace scrivet
