#pragma once
// What the application does about its permissions: asking for them once the launch is ready, noticing
// that the shortcut trust arrived while it runs (a 0.8 s poll), the work of every activation (the tray
// clicked, a second launch handed over), and the status file "perms.json" that outside tools read.
//
// Thread safety: main thread only. The host's permission requests may answer on any thread; the rest
// continues on the main queue.

#include "ScrivetMac/Onboarding/PermissionHost.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace scrivet {

class MainQueue;

// The application as this logic reaches it: its permissions, and the work each activation starts.
class ActivationHost : public PermissionHost {
public:
    ~ActivationHost() override;
    // Starts pulling the dictation languages when a sync session runs; nothing otherwise.
    virtual void pullDictationLanguages() = 0;
    // Resumes the durable takes' work (building the controller when there is none yet).
    virtual void resumeDurableWork(const std::string& trigger) = 0;
};

// The name of the status file in the support folder.
inline constexpr const char* permissionStatusFileName = "perms.json";

// The status file's bytes: {"accessibility":<bool>,"microphone":<bool>}, compact.
std::string permissionStatusJSON(bool accessibility, bool microphone);

class PermissionsActivation {
public:
    static constexpr Duration accessibilityPollInterval = std::chrono::milliseconds(800);

    // `supportFolder` is the live support folder (never a preview's or a benchmark's).
    PermissionsActivation(ActivationHost& host, Clock& clock, MainQueue& mainQueue, std::filesystem::path supportFolder);
    ~PermissionsActivation();
    PermissionsActivation(const PermissionsActivation&) = delete;
    PermissionsActivation& operator=(const PermissionsActivation&) = delete;

    // Asks for the microphone, then for speech recognition; then installs the hold-to-talk watch when
    // trusted, or prompts for the trust and starts the poll.
    void requestPermissions();
    // (Re)starts the poll: every 0.8 s until a tick sees the trust, which stops it and then, on the
    // main queue, installs the watch and rebuilds the menu (which stops showing the missing trust).
    void startAccessibilityPolling();
    bool isPollingAccessibility() const { return pollTimer_ != nullptr; }

    // Every activation, the first after launch included: install the watch when trusted, rewrite the
    // status file, pull the dictation languages, resume durable work.
    void applicationDidBecomeActive();

    // Writes the status file from the current trust and microphone state; a failure is logged only.
    void writePermissionStatus();

private:
    // A callback for any thread that runs `step` on the main queue while this object lives.
    std::function<void()> thenOnMainQueue(std::function<void(PermissionsActivation&)> step);
    void continueAfterRequests();
    void pollTick();

    ActivationHost& host_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::filesystem::path supportFolder_;
    std::unique_ptr<Clock::Timer> pollTimer_;
    SequenceChecker sequence_;
    WeakFactory<PermissionsActivation> weak_; // last: work posted to the main queue finds this through it
};

} // namespace scrivet
