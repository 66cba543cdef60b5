// The readers of the backend's realtime replies on arbitrary bodies and statuses: they never throw,
// and an admitted snapshot always carries a key, a reference and a key expiry.

#include "ScrivetCore/Backend/SonioxWire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    if (size < 1) return 0;
    // The first byte picks the status and whether a Retry-After header comes first (up to the first
    // newline of the rest); the rest is the body.
    static constexpr std::int64_t statuses[] = {200, 400, 401, 403, 409, 500, 503, 0};
    const std::int64_t status = statuses[data[0] & 7];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string> retryAfter;
    if ((data[0] & 8) != 0) {
        const auto newline = rest.find('\n');
        retryAfter = std::string(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    }
    try {
        const Date now = Date{} + std::chrono::seconds(1'800'000'000);
        const auto admission = SonioxWire::parseAdmissionResponse(status, retryAfter, rest, now);
        if (const auto* outcome = std::get_if<SonioxWire::AdmissionOutcome>(&admission)) {
            if (const auto* soniox = std::get_if<SonioxAdmission::Soniox>(&outcome->outcome)) {
                if (!outcome->tempKey || outcome->tempKey->empty() || soniox->snapshot.sessionReferenceId.empty() ||
                    !soniox->snapshot.keyExpiry) {
                    std::abort();
                }
            } else if (const auto* unavailable = std::get_if<SonioxAdmission::Unavailable>(&outcome->outcome)) {
                if (unavailable->retryAfterSeconds < 0) std::abort();
            } else if (const auto* later = std::get_if<SonioxAdmission::RetryLater>(&outcome->outcome)) {
                if (later->afterMs < 0) std::abort();
            }
        }
        const auto envelope = SonioxWire::parseOkStateEnvelope(status, rest);
        if (const auto* state = std::get_if<SonioxWire::State>(&envelope); state && state->state.empty()) std::abort();
        const auto echo = SonioxWire::parseCompletionEcho(status, rest);
        if (!(echo.resolve == envelope)) std::abort();
        (void)SonioxWire::completionState(retryAfter);
    } catch (...) {
        std::abort();
    }
    return 0;
}
