// The one sentence the overlay shows when a take fails.

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

namespace scrivet {

std::string DictationController::friendlyError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ScrivetError& failure) {
        if (const auto* http = failure.as<ScrivetError::Http>()) {
            if (http->status == 401) return "Session expired — please sign in again";
            if (http->status >= 500) return "Service unavailable, try again";
        }
        if (failure.is<ScrivetError::Timeout>()) return "Network timed out, try again";
        if (failure.is<ScrivetError::MissingAPIKey>()) return "Please sign in to dictate";
    } catch (...) {
    }
    return "Something went wrong — try again";
}

std::string DictationController::friendlyRawMessage(std::string_view raw) {
    if (raw.find("401") != std::string_view::npos) return "Session expired — please sign in again";
    return "Couldn't transcribe — try again";
}

} // namespace scrivet
