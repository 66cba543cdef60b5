#pragma once
// The latency benchmark's deterministic stub on the test backend: "/functions/v1/transcribe" and
// "/functions/v1/enhance", any method, answered by the stub's own request → reply rule. Installed
// after the scripted recognition and clean-up routes, it takes their paths over.

#include "Support/TestBackend/TestBackend.hpp"

namespace scrivet::test {

// The stub's reply to a request the backend received (404 for one it does not answer).
ScriptedResponse latencyStubReply(const RecordedRequest& request);
void installLatencyStub(TestBackend& backend);

} // namespace scrivet::test
