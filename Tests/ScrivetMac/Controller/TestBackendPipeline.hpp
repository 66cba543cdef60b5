#pragma once
// The controller's real take pipeline (the backend client, recognition and clean-up) pointed at a
// test backend: its server functions and its edge clean-up endpoint.

#include "ScrivetMac/Controller/BackendTakePipeline.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include "Support/TestBackend/TestBackend.hpp"

#include <memory>

namespace scrivet::test {

inline TakePipelineFactory testBackendPipelineFactory(const TestBackend& backend, Clock& clock,
                                                      std::shared_ptr<MacSonioxRoutingCache> routingCache) {
    BackendTakePipelineOptions options;
    options.config = {backend.httpUrl("/"), "anon-key"};
    options.session = makeCurlHttpClient();
    options.clock = &clock;
    options.routingCache = [routingCache]() { return routingCache; };
    options.edgeCleanupEndpoint = backend.httpUrl("/api/enhance");
    return makeBackendTakePipelineFactory(std::move(options));
}

} // namespace scrivet::test
