/*
 * Builds the recognition request shared by the plain, durable and replay paths: its time limit,
 * identity headers, multipart body and upload latency hook. Callers compute the timeout and fields
 * once, then call fill and latencyHook for each request they build, so a resend gets its own
 * boundary and hook.
 */
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"

#include "ScrivetCore/Net/MultipartBuilder.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace scrivet::BackendTranscriptionForm {

// Allows 20 seconds plus 8 per million bytes, capped at 90. An empty upload gets 20 s, 1,000,000
// bytes get 28 s, and the cap is reached at 8,750,000 bytes.
std::chrono::milliseconds timeoutFor(std::size_t bytes) {
    const double seconds = std::min(static_cast<double>(bytes) / 1'000'000.0 * 8.0 + 20.0, 90.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

// Slashes are escaped after dumping, so the term a/b is sent as ["a\/b"], which JSON reads as the
// same string. Replacing across the whole text is sound because an array of strings has slashes
// only inside the strings.
std::string promptTermsJSON(const std::vector<std::string>& terms) {
    const Json array = terms;
    // Invalid UTF-8 cannot be a JSON string: such bytes are written as U+FFFD.
    const std::string text = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Text::replacingAll(text, "/", "\\/");
}

// Random, so that the boundary is very unlikely to occur in the audio bytes, where it would end
// the part early.
std::string freshBoundary() { return "scrivet-" + Uuid::random().uppercaseString(); }

// A full identity takes precedence over the plain take ID, so X-Take-Id is set at most once here.
// An empty prompt is left out like an absent one, while a language that is present is sent even if
// empty.
void fill(HttpRequest& request, const Fields& fields, const File& file,
          const std::optional<ASRRequestIdentityHeaders>& identity, const std::optional<std::string>& plainTakeID) {
    const std::string boundary = freshBoundary();
    if (identity) {
        request.headers.push_back({"X-Take-Id", identity->takeID});
        request.headers.push_back({"X-Operation-Id", identity->operationID});
        request.headers.push_back({"X-Input-Digest", identity->inputDigest});
        request.headers.push_back({"X-Operation-Kind", identity->operationKind});
    } else if (plainTakeID) {
        request.headers.push_back({"X-Take-Id", *plainTakeID});
    }
    MultipartBuilder::Fields form;
    form.emplace_back("provider", fields.provider);
    if (fields.language) form.emplace_back("language", *fields.language);
    if (fields.prompt && !fields.prompt->empty()) form.emplace_back("prompt", *fields.prompt);
    form.emplace_back("duration_ms", fields.durationMs);
    form.emplace_back("local_day", fields.localDay);
    if (fields.promptTerms) form.emplace_back("prompt_terms", *fields.promptTerms);
    MultipartBuilder::FilePart part{"file", std::string(file.filename), std::string(file.contentType), file.data};
    request.setMultipartBody(boundary, MultipartBuilder::build(boundary, form, {}, part));
}

// Returns an empty function when there is no clock, no snapshot or no instrumentation, so the
// sender must test the hook before calling it. The weak pointer keeps a pending request from
// prolonging the clock's life.
std::function<void()> latencyHook(const std::shared_ptr<TakeLatencyClock>& clock, std::optional<std::int64_t> chunk,
                                  const Clock& sender) {
    if (!clock) return {};
    auto snapshot = clock->snapshot();
    if (!snapshot || !LatencyInstrumentation::isEnabled()) return {};
    const auto stage = chunk ? LatencyInstrumentation::Stage::chunkUploadStarted
                             : LatencyInstrumentation::Stage::firstUploadByte;
    auto delegate = std::make_shared<UploadLatencyDelegate>(snapshot->takeID, snapshot->originNanos,
                                                            std::weak_ptr<TakeLatencyClock>(clock), stage, chunk,
                                                            sender);
    // The count of 1 only signals that sending has begun, not the real size. The lambda owns the
    // delegate and keeps it alive as long as the request holds the hook.
    return [delegate] { delegate->onBodyBytesSent(1); };
}

} // namespace scrivet::BackendTranscriptionForm
