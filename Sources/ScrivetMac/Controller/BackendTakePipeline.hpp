#pragma once
// The take pipeline of the hosted backend: one backend client serves recognition, clean-up and the
// warm-ups, its clean-up host chosen per request from the account's realtime routing hint.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Account/TokenProvider.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class Clock;
class HttpClient;

// Thread safety: the routing cache source is read under its own lock by the resolver, from any thread.
struct BackendTakePipelineOptions {
    SupabaseConfig config;
    std::shared_ptr<HttpClient> session;
    Clock* clock = nullptr; // required; outlives the factory and what it makes
    // The realtime routing cache of the moment; absent or answering none sends every clean-up to the
    // hosted backend.
    std::function<std::shared_ptr<MacSonioxRoutingCache>()> routingCache;
    // The edge clean-up endpoint's whole URL; absent: the production endpoint.
    std::optional<std::string> edgeCleanupEndpoint;
};

TakePipelineFactory makeBackendTakePipelineFactory(BackendTakePipelineOptions options);

} // namespace scrivet
