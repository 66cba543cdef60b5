#pragma once
// The latency benchmark's deterministic stub on the test backend: "<prefix>/functions/v1/transcribe"
// and "<prefix>/functions/v1/enhance", any method, answered by the stub's own request → reply rule.
// Installed after the functions and clean-up routes, it replaces them on the same paths.

#include "Support/TestBackend/TestBackend.hpp"

#include <string_view>

namespace scrivet::test {

// The request as the stub sees it: its method, an absolute URL on the backend, headers and body.
ScriptedResponse latencyStubReply(const RecordedRequest& request);
void installLatencyStub(TestBackend& backend, std::string_view prefix = "");

} // namespace scrivet::test
