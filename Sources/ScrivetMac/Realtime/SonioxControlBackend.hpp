#pragma once
// The hosted backend's realtime operations as a take's coordinator (and the second pass) needs them.
// None of them throws: each call is bounded by its own wall-clock deadline and whatever yields no
// usable reply comes back as a reply case. The calls block their caller until they answer.

#include "ScrivetCore/Backend/SonioxWire.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"

#include <cstdint>
#include <memory>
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
};

// The hosted-backend client's realtime calls behind the interface above.
class BackendSonioxControl final : public SonioxControlBackend {
public:
    explicit BackendSonioxControl(std::shared_ptr<const BackendProvider> backend);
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

private:
    std::shared_ptr<const BackendProvider> backend_;
};

} // namespace scrivet
