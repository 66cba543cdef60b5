#pragma once
// The multipart recognition request shared by the upload (BackendTranscription.cpp) and the replay
// (BackendReplay.cpp): form fields in their fixed order, identity headers, time-out, latency hook.

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::BackendTranscriptionForm {

struct Fields {
    std::string provider;
    std::optional<std::string> language; // sent when given, even empty
    std::optional<std::string> prompt;   // sent when given and not empty
    std::string durationMs;              // decimal
    std::string localDay;
    std::optional<std::string> promptTerms; // JSON array text; durable requests only
};

struct File {
    std::string_view filename;
    std::string_view contentType;
    std::string_view data;
};

// min(20 + 8 × bytes / 1,000,000, 90) seconds.
std::chrono::milliseconds timeoutFor(std::size_t bytes);
// A compact JSON array of the terms, writing "/" as "\/".
std::string promptTermsJSON(const std::vector<std::string>& terms);
// "scrivet-" + a fresh upper-case UUID.
std::string freshBoundary();
// Fills the body, its Content-Type and the identity headers of `request`.
void fill(HttpRequest& request, const Fields& fields, const File& file,
          const std::optional<ASRRequestIdentityHeaders>& identity, const std::optional<std::string>& plainTakeID);
// The first-upload-byte hook of a take whose latency clock runs, while tracing is on; empty otherwise.
// `sender` is the sending client's clock, which outlives the request.
std::function<void()> latencyHook(const std::shared_ptr<TakeLatencyClock>& clock, std::optional<std::int64_t> chunk,
                                  const Clock& sender);

} // namespace scrivet::BackendTranscriptionForm
