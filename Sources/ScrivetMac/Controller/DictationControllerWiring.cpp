// What the controller installs into its neighbours when it is built: the durable coordinator's
// handlers and the store's hooks for history rows of durable takes; and the build number it reports.
// Every handler holds the controller weakly and answers a neutral value once it is gone or shut down.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <charconv>
#include <optional>
#include <utility>

namespace scrivet {

namespace {
const char* const buildNumberText = SCRIVET_BUILD_NUMBER;

// Runs `work` with the controller on the main queue and waits for its answer on the calling worker.
// Throws CancellationError when the controller is gone or shut down, when `token` stops before the
// work began, or when the main queue drops the work unrun; rethrows what `work` threw.
template <class T>
T onMainForWorker(MainQueue& mainQueue, const WeakRef<DictationController>& weak, const CancelToken& token,
                  const std::function<T(DictationController&)>& work) {
    std::optional<T> value;
    const std::function<void(DictationController&)> step = [&](DictationController& self) {
        value.emplace(work(self));
    };
    if (!runOnMainFor(mainQueue, token, weak, step)) throw CancellationError();
    return std::move(*value);
}

// A path in normal form without a trailing separator, so "/a/b/" and "/a/./b" name "/a/b".
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}
} // namespace

std::int64_t DictationController::parseAppBuild(std::string_view text) {
    // One optional sign: "+" is dropped here, "-" is read by the conversion, "+-" is no number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::int64_t DictationController::sonioxAppBuild() {
    static const std::int64_t build = parseAppBuild(buildNumberText);
    return build;
}

bool DictationController::isBenchmarkTake(const std::filesystem::path& takeDirectory,
                                          const std::optional<std::filesystem::path>& benchmarkDurabilityRoot) {
    if (!benchmarkDurabilityRoot || takeDirectory.empty()) return false;
    return standardized(takeDirectory).parent_path() == standardized(*benchmarkDurabilityRoot);
}

std::shared_ptr<BackendProvider> DictationController::durableBackend(std::shared_ptr<TokenProvider> tokens) const {
    if (!deps_.backendSession) throw ScrivetError::network("no backend session for durable requests");
    return std::make_shared<BackendProvider>(deps_.backendConfig, std::move(tokens), deps_.backendSession, clock_);
}

void DictationController::installDurabilityHandlers() {
    if (!deps_.durability) return;
    WeakRef<DictationController> weak = weak_.weak();
    MacDurabilityHandlers handlers;
    handlers.onRetry = [weak](const MacDurableWork& work) {
        if (auto* const self = weak.get()) self->retryDurable(work);
    };
    // A take of a latency benchmark run counts as delivered and never reaches the history.
    handlers.onRecoveredResult = [weak](const MacDurableWork& work, const MacDurableResult& result) {
        auto* const self = weak.get();
        if (!self) return false;
        if (isBenchmarkTake(work.takeDirectory, self->deps_.benchmarkDurabilityRoot)) return true;
        return self->finishRecovered(work, result);
    };

    // The backend requests come from a worker: the client is built on the main thread (with the
    // controller's configuration and session), the request itself runs here, its error passes through.
    const auto backendOnMain = [weak, mainQueue = deps_.mainQueue](std::shared_ptr<TokenProvider> tokens,
                                                                  const CancelToken& token) {
        return onMainForWorker<std::shared_ptr<BackendProvider>>(
            *mainQueue, weak, token, [tokens = std::move(tokens)](DictationController& self) {
                return self.durableBackend(tokens);
            });
    };
    handlers.onAcknowledgeOperation = [backendOnMain](const std::shared_ptr<TokenProvider>& tokens,
                                                      const ASRRequestIdentityHeaders& headers, CancelToken token) {
        backendOnMain(tokens, token)->acknowledgeOperation(headers, token);
    };
    // The owner is not used: the token source is already bound to it.
    handlers.onDeleteTake = [backendOnMain](const std::string&, const std::string& takeID,
                                            const std::shared_ptr<TokenProvider>& tokens, CancelToken token) {
        backendOnMain(tokens, token)->deleteTake(takeID, token);
    };
    handlers.onCancelTake = [weak](const std::string& takeID) {
        if (auto* const self = weak.get()) self->cancelDurableTake(takeID);
    };
    // Whether the manifest was committed does not matter here. The journal's own message is logged;
    // the user reads a sentence.
    handlers.onCaptureFailure = [weak](const std::string& takeID, bool, const std::string& message) {
        auto* const self = weak.get();
        if (!self) return false;
        self->captureLog_.error("durable capture failed take=" + takeID + " message=" + message);
        return self->replaceFailedDurableForeground(takeID, storageFailureText(message));
    };
    handlers.onStorageFailure = [weak](const std::string& message) {
        if (auto* const self = weak.get()) self->showStorageFailure(message);
    };
    deps_.durability->installHandlers(std::move(handlers));
}

void DictationController::showStorageFailure(const std::string& message) {
    mainChecker_.assertOnSequence("DictationController::showStorageFailure");
    captureLog_.error("durable storage failed message=" + message);
    // A take being recorded keeps its state: shown over it, the failure would take the overlay's
    // buttons away while the microphone still records.
    if (isRecording.value()) return;
    fail(storageFailureText(message));
}

void DictationController::installStoreHooks() {
    if (!deps_.store || !deps_.durability) return;
    WeakRef<DictationController> weak = weak_.weak();
    deps_.store->onPendingHistoryRetry = [weak](const std::string& takeID) {
        if (auto* const self = weak.get()) self->deps_.durability->retryNow(takeID);
    };
    deps_.store->onPendingHistoryDelete = [weak](const std::string& takeID) {
        auto* const self = weak.get();
        return self && self->deps_.durability->deleteTake(takeID);
    };
    deps_.store->durableAudioURL = [weak](const std::string& takeID) -> std::optional<std::filesystem::path> {
        auto* const self = weak.get();
        if (!self) return std::nullopt;
        return self->deps_.durability->materializeAudio(takeID);
    };
}

} // namespace scrivet
