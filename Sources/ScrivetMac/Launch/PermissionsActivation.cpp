/*
 * Runs the permission requests as a chain of callbacks, microphone, then speech, then the
 * accessibility trust, with each answer brought back to the main queue through a weak reference.
 * When the trust is missing, a repeating timer asks the host for it; the tick that sees it cancels
 * the timer and posts the closing step. Activations check the trust on their own, whether or not a
 * poll runs. The poll's state is pollTimer_ alone, which is set from the start of the poll until
 * that closing step has run.
 */
#include "ScrivetMac/Launch/PermissionsActivation.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace scrivet {

namespace {

const Log& activationLog() {
    static const Log log("com.scrivet.mac", "permissions");
    return log;
}

// Runs `work` on the main queue while `owner` lives.
void postWhileAlive(MainQueue& queue, WeakRef<PermissionsActivation> owner,
                    std::function<void(PermissionsActivation&)> work) {
    queue.post([owner = std::move(owner), work = std::move(work)] {
        if (auto* self = owner.get()) work(*self);
    });
}

} // namespace

ActivationHost::~ActivationHost() = default;

std::string permissionStatusJSON(bool accessibility, bool microphone) {
    // Two booleans need no escaping, so plain joining is enough: (true, false) gives
    // {"accessibility":true,"microphone":false}.
    return std::string("{\"accessibility\":") + (accessibility ? "true" : "false") +
           ",\"microphone\":" + (microphone ? "true" : "false") + "}";
}

PermissionsActivation::PermissionsActivation(ActivationHost& host, Clock& clock, MainQueue& mainQueue,
                                             std::filesystem::path supportFolder)
    : host_(host), clock_(clock), mainQueue_(mainQueue), supportFolder_(std::move(supportFolder)),
      sequence_(mainQueue), weak_(this, mainQueue) {}

PermissionsActivation::~PermissionsActivation() {
    // The timer's callback captures a plain this, so the timer must be stopped before the members
    // go.
    if (pollTimer_) pollTimer_->cancel();
}

std::function<void()> PermissionsActivation::thenOnMainQueue(std::function<void(PermissionsActivation&)> step) {
    // The returned function only posts; the weak reference is resolved later, on the main queue.
    // It passes on a copy of the step, so it can be called more than once.
    return [queue = &mainQueue_, owner = weak_.weak(), step = std::move(step)] {
        postWhileAlive(*queue, owner, step);
    };
}

void PermissionsActivation::requestPermissions() {
    sequence_.assertOnSequence("PermissionsActivation::requestPermissions");
    // Each answer may come on another thread: the next step runs on the main queue.
    // The microphone's answer is onboarding's and the controller's concern, not used here.
    host_.requestMicrophonePermission([next = thenOnMainQueue([](PermissionsActivation& self) {
                                           // Nested in the microphone's answer, so that speech is
                                           // asked for only after the user's first answer, whether
                                           // that was yes or no.
                                           self.host_.requestSpeechPermission(self.thenOnMainQueue(
                                               [](PermissionsActivation& again) { again.continueAfterRequests(); }));
                                       })](bool) { next(); });
}

void PermissionsActivation::continueAfterRequests() {
    if (host_.isTrustedForAccessibility()) {
        host_.installFnTap();
        return;
    }
    host_.promptForAccessibilityTrust();
    startAccessibilityPolling();
}

void PermissionsActivation::startAccessibilityPolling() {
    sequence_.assertOnSequence("PermissionsActivation::startAccessibilityPolling");
    // Without this a second start would replace the handle of a timer that had not been told to
    // stop.
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_ = clock_.schedule(accessibilityPollInterval, accessibilityPollInterval, mainQueue_, [this] { pollTick(); });
}

void PermissionsActivation::pollTick() {
    // A tick without the trust changes nothing, and the timer fires again 800 ms later.
    if (!pollTimer_ || !host_.isTrustedForAccessibility()) return;
    // The handle is dropped on the main queue, not inside its own callback.
    pollTimer_->cancel();
    // The raw pointer only identifies the timer that fired and is never dereferenced, because that
    // timer may be destroyed before this step runs. Until the step runs, isPollingAccessibility()
    // still answers true although the timer is cancelled.
    postWhileAlive(mainQueue_, weak_.weak(), [fired = pollTimer_.get()](PermissionsActivation& self) {
        // A poll restarted meanwhile keeps its own timer.
        if (self.pollTimer_.get() == fired) self.pollTimer_.reset();
        self.host_.installFnTap();
        self.host_.rebuildMenu();
    });
}

void PermissionsActivation::applicationDidBecomeActive() {
    sequence_.assertOnSequence("PermissionsActivation::applicationDidBecomeActive");
    // Runs on each activation while trusted, and a poll may install the tap as well, so the host
    // has to accept repeated calls.
    if (host_.isTrustedForAccessibility()) host_.installFnTap();
    writePermissionStatus();
    host_.pullDictationLanguages();
    host_.resumeDurableWork("activate");
}

void PermissionsActivation::writePermissionStatus() {
    sequence_.assertOnSequence("PermissionsActivation::writePermissionStatus");
    const std::string bytes = permissionStatusJSON(host_.isTrustedForAccessibility(), host_.isMicrophoneAuthorized());
    const std::filesystem::path path = supportFolder_ / permissionStatusFileName;
    // A plain write: the file is a status for outside tools, never read back.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error may first show here; close() then sets the fail
    // state that the next check reads.
    if (out) out.close();
    if (!out) {
        activationLog().error("perms.json not written " + Log::kv("path", path.string()) + " " +
                              Log::kv("error", std::strerror(errno)));
    }
}

} // namespace scrivet
