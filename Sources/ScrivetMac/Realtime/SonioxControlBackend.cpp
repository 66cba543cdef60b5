/*
 * Serves a realtime take's backend calls by forwarding each one to the shared backend client and
 * returning its reply unchanged, with no retry or extra state here. The only state is the token
 * source, which passes the owner's tokens through until one is kept and then answers with that
 * one. For a cancelled take's release to carry the kept token, keepSessionToken() has to run
 * before sonioxCancelRelease().
 */
#include "ScrivetMac/Realtime/SonioxControlBackend.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"

#include <utility>

namespace scrivet {

// Asks the owner before taking the mutex, so no owner call runs under it. The first token kept
// wins: a second call changes nothing, while a call that found no token leaves a later one free to
// keep its own.
void TakeSessionTokens::keep() {
    auto held = owner_->heldAccessToken();
    std::lock_guard guard(mutex_);
    if (held && !kept_) kept_ = std::move(held);
}

// The mutex covers just the look at the kept token and is released before the owner is asked, so a
// slow owner call cannot hold up keep() or other callers.
std::string TakeSessionTokens::accessToken(const CancelToken& token) {
    {
        std::lock_guard guard(mutex_);
        if (kept_) return *kept_;
    }
    return owner_->accessToken(token);
}

BackendSonioxControl::BackendSonioxControl(std::shared_ptr<const BackendProvider> backend,
                                           std::shared_ptr<TakeSessionTokens> tokens)
    : backend_(std::move(backend)), tokens_(std::move(tokens)) {}

void BackendSonioxControl::keepSessionToken() {
    if (tokens_) tokens_->keep();
}

SonioxWire::AdmissionParse BackendSonioxControl::sonioxAdmission(const std::string& takeID, const std::string& platform,
                                                                 std::int64_t appBuild,
                                                                 const std::vector<std::string>& languageHints) {
    return backend_->sonioxAdmission(takeID, platform, appBuild, languageHints);
}

SonioxWire::StateResolve BackendSonioxControl::sonioxClaimFallback(
    const std::string& takeID, const std::string& reason, std::optional<SonioxProviderErrorType> providerErrorType) {
    return backend_->sonioxClaimFallback(takeID, reason, providerErrorType);
}

SonioxWire::CompletionEcho BackendSonioxControl::sonioxTranscriptionComplete(
    const std::string& takeID, const std::string& rawText, std::optional<std::int64_t> durationMs,
    const std::optional<std::string>& localDay, const std::optional<std::string>& contextClassification,
    double timeoutSeconds) {
    return backend_->sonioxTranscriptionComplete(takeID, rawText, durationMs, localDay, contextClassification,
                                                 timeoutSeconds);
}

SonioxWire::AdmissionParse BackendSonioxControl::sonioxBackfillIssuance(
    const std::string& takeID, const std::optional<std::string>& planFingerprint) {
    return backend_->sonioxBackfillIssuance(takeID, planFingerprint);
}

SonioxWire::StateResolve BackendSonioxControl::sonioxCancelRelease(const std::string& takeID, double timeoutSeconds) {
    return backend_->sonioxCancelRelease(takeID, timeoutSeconds);
}

SonioxWire::StateResolve BackendSonioxControl::sonioxConfirmCancelClose(const std::string& takeID,
                                                                        double timeoutSeconds) {
    return backend_->sonioxConfirmCancelClose(takeID, timeoutSeconds);
}

} // namespace scrivet
