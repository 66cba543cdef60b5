#pragma once
// The hosted backend's realtime operations as a take's coordinator (and the second pass) needs them.
// None of them throws: each call is bounded by its own wall-clock deadline and whatever yields no
// usable reply comes back as a reply case. The calls block their caller until they answer.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Backend/SonioxWire.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class BackendProvider;

// Thread safety: every operation may be called from any thread, several at once.
class SonioxControlBackend {
public:
    virtual ~SonioxControlBackend() = default;
    virtual SonioxWire::AdmissionParse sonioxAdmission(const std::string& takeID, const std::string& platform,
                                                       std::int64_t appBuild,
                                                       const std::vector<std::string>& languageHints) = 0;
    virtual SonioxWire::StateResolve sonioxClaimFallback(const std::string& takeID, const std::string& reason,
                                                         std::optional<SonioxProviderErrorType> providerErrorType) = 0;
    virtual SonioxWire::CompletionEcho sonioxTranscriptionComplete(
        const std::string& takeID, const std::string& rawText, std::optional<std::int64_t> durationMs,
        const std::optional<std::string>& localDay, const std::optional<std::string>& contextClassification,
        double timeoutSeconds) = 0;
    virtual SonioxWire::AdmissionParse sonioxBackfillIssuance(const std::string& takeID,
                                                              const std::optional<std::string>& planFingerprint) = 0;
    virtual SonioxWire::StateResolve sonioxCancelRelease(const std::string& takeID, double timeoutSeconds) = 0;
    virtual SonioxWire::StateResolve sonioxConfirmCancelClose(const std::string& takeID, double timeoutSeconds) = 0;
    // The take is cancelled with its release: the calls from now on carry the token of the account
    // session as it is now, also after that session is signed out. Never waits.
    virtual void keepSessionToken() = 0;
};

// A realtime take's token source over its owner's: the owner's tokens while the take runs; once kept,
// the session's token of that moment, so that the release of a take cancelled at sign-out still goes
// out with a token of the session it belongs to. A kept token the backend refuses is replaced by the
// owner's while the session lasts.
//
// Thread safety: every member may be called from any thread.
class TakeSessionTokens final : public TokenProvider {
public:
    explicit TakeSessionTokens(std::shared_ptr<OwnerBoundTokenProvider> owner) : owner_(std::move(owner)) {}
    // Keeps the session's token as held now (no refresh); nothing is kept once the session has ended.
    void keep();
    std::string accessToken(const CancelToken& token = {}) override;
    std::string refreshedToken(const CancelToken& token = {}) override { return owner_->refreshedToken(token); }
    std::string replacing(const std::string& refused, const CancelToken& token = {}) override {
        return owner_->replacing(refused, token);
    }

private:
    std::shared_ptr<OwnerBoundTokenProvider> owner_;
    std::mutex mutex_;
    std::optional<std::string> kept_;
};

// The hosted-backend client's realtime calls behind the interface above.
class BackendSonioxControl final : public SonioxControlBackend {
public:
    // `tokens`, the backend's token source, is kept at a cancel with release; absent: nothing is kept.
    explicit BackendSonioxControl(std::shared_ptr<const BackendProvider> backend,
                                  std::shared_ptr<TakeSessionTokens> tokens = nullptr);
    SonioxWire::AdmissionParse sonioxAdmission(const std::string& takeID, const std::string& platform,
                                               std::int64_t appBuild,
                                               const std::vector<std::string>& languageHints) override;
    SonioxWire::StateResolve sonioxClaimFallback(const std::string& takeID, const std::string& reason,
                                                 std::optional<SonioxProviderErrorType> providerErrorType) override;
    SonioxWire::CompletionEcho sonioxTranscriptionComplete(const std::string& takeID, const std::string& rawText,
                                                           std::optional<std::int64_t> durationMs,
                                                           const std::optional<std::string>& localDay,
                                                           const std::optional<std::string>& contextClassification,
                                                           double timeoutSeconds) override;
    SonioxWire::AdmissionParse sonioxBackfillIssuance(const std::string& takeID,
                                                      const std::optional<std::string>& planFingerprint) override;
    SonioxWire::StateResolve sonioxCancelRelease(const std::string& takeID, double timeoutSeconds) override;
    SonioxWire::StateResolve sonioxConfirmCancelClose(const std::string& takeID, double timeoutSeconds) override;
    void keepSessionToken() override;

private:
    std::shared_ptr<const BackendProvider> backend_;
    std::shared_ptr<TakeSessionTokens> tokens_;
};

} // namespace scrivet
