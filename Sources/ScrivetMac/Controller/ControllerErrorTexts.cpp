// The one sentence the overlay shows when a take fails, is kept for later, holds no speech, or meets a
// storage failure.

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Audio/QuietMicPolicy.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <array>

namespace scrivet {

namespace {

// The durable coordinator's sentences for a user. Everything else it reports comes from a journal
// writer (a file's path, a system error) and means nothing to a user.
constexpr std::array<std::string_view, 5> coordinatorSentences{
    "The result is ready, but its recovery checkpoint could not be saved.",
    "The completed History checkpoint could not be saved.",
    "Could not checkpoint the retry state.",
    "Could not open protected recording storage.",
    "Recording saved, but retry state is not writable yet.",
};

} // namespace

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
        static const Log log("com.scrivet.mac", "capture");
        log.notice("take failure shown as the general text " +
                   Log::kv("error", Log::describe(std::current_exception())));
    }
    return "Something went wrong — try again";
}

std::string DictationController::friendlyRawMessage(std::string_view raw) {
    if (raw.find("401") != std::string_view::npos) return "Session expired — please sign in again";
    return "Couldn't transcribe — try again";
}

std::exception_ptr DictationController::durableFailure(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SonioxTakeParked& parked) {
        return std::make_exception_ptr(ScrivetError::network("realtime take parked: " + parked.detail));
    } catch (...) {
        return error; // any other failure is recorded as it is
    }
    return error;
}

bool DictationController::retriedInBackground(const std::exception_ptr& recorded) {
    const auto value = ASRRetryClassifier::classify(recorded, 0.5).value;
    return std::holds_alternative<ASRRetryDisposition::Retry>(value) ||
           std::holds_alternative<ASRRetryDisposition::OperationInProgress>(value);
}

std::optional<std::string_view> DictationController::noSpeechNotice(std::string_view wav) {
    if (QuietMicPolicy::shouldNotify(wav)) return QuietMicPolicy::message;
    if (wavSeconds(wav) >= QuietMicPolicy::minimumSeconds) return silentMicrophoneNotice;
    return std::nullopt;
}

std::string DictationController::storageFailureText(std::string_view message) {
    const bool sentence = std::find(coordinatorSentences.begin(), coordinatorSentences.end(), message) !=
                          coordinatorSentences.end();
    return std::string(sentence ? message : storageFailedNotice);
}

} // namespace scrivet
