// What the controller installs into its neighbours when it is built: the durable coordinator's
// handlers and the store's hooks for history rows of durable takes; and the build number it reports.
// Every handler holds the controller weakly and answers a neutral value once it is gone.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <charconv>
#include <utility>

namespace scrivet {

namespace {
const char* const buildNumberText = SCRIVET_BUILD_NUMBER;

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
    return std::make_shared<BackendProvider>(deps_.backendConfig, std::move(tokens), deps_.backendSession, deps_.clock);
}

void DictationController::installDurabilityHandlers() {
    if (!deps_.durability) return;
    std::weak_ptr<DictationController> weak = weak_from_this();
    MacDurabilityHandlers handlers;
    handlers.onRetry = [weak](const MacDurableWork& work) {
        if (auto self = weak.lock()) self->retryDurable(work);
    };
    // A take of a latency benchmark run counts as delivered and never reaches the history.
    handlers.onRecoveredResult = [weak](const MacDurableWork& work, const MacDurableResult& result) {
        auto self = weak.lock();
        if (!self) return false;
        if (isBenchmarkTake(work.takeDirectory, self->deps_.benchmarkDurabilityRoot)) return true;
        return self->finishRecovered(work, result);
    };

    // The backend requests come from a worker: the client is built on the main thread (with the
    // controller's configuration and session), the request itself runs here, its error passes through.
    const auto backendOnMain = [weak](std::shared_ptr<TokenProvider> tokens) {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        std::shared_ptr<BackendProvider> backend;
        std::exception_ptr failure;
        const bool ran = self->onMain(weak, [&](DictationController& controller) {
            try {
                backend = controller.durableBackend(std::move(tokens));
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (!ran) throw CancellationError();
        if (failure) std::rethrow_exception(failure);
        return backend;
    };
    handlers.onAcknowledgeOperation = [backendOnMain](const std::shared_ptr<TokenProvider>& tokens,
                                                      const ASRRequestIdentityHeaders& headers, CancelToken token) {
        backendOnMain(tokens)->acknowledgeOperation(headers, token);
    };
    // The owner is not used: the token source is already bound to it.
    handlers.onDeleteTake = [backendOnMain](const std::string&, const std::string& takeID,
                                            const std::shared_ptr<TokenProvider>& tokens, CancelToken token) {
        backendOnMain(tokens)->deleteTake(takeID, token);
    };
    handlers.onCancelTake = [weak](const std::string& takeID) {
        if (auto self = weak.lock()) self->cancelDurableTake(takeID);
    };
    // Whether the manifest was committed does not matter here.
    handlers.onCaptureFailure = [weak](const std::string& takeID, bool, const std::string& message) {
        auto self = weak.lock();
        return self && self->replaceFailedDurableForeground(takeID, message);
    };
    handlers.onStorageFailure = [weak](const std::string& message) {
        if (auto self = weak.lock()) self->fail(message);
    };
    deps_.durability->installHandlers(std::move(handlers));
}

void DictationController::installStoreHooks() {
    if (!deps_.store || !deps_.durability) return;
    std::weak_ptr<DictationController> weak = weak_from_this();
    deps_.store->onPendingHistoryRetry = [weak](const std::string& takeID) {
        if (auto self = weak.lock()) self->deps_.durability->retryNow(takeID);
    };
    deps_.store->onPendingHistoryDelete = [weak](const std::string& takeID) {
        auto self = weak.lock();
        return self && self->deps_.durability->deleteTake(takeID);
    };
    deps_.store->durableAudioURL = [weak](const std::string& takeID) -> std::optional<std::filesystem::path> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->deps_.durability->materializeAudio(takeID);
    };
}

} // namespace scrivet
