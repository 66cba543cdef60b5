#pragma once
// The application's maker of realtime take coordinators: each take gets the hosted backend's realtime
// calls under the take owner's tokens, its websocket channel and its folder among the realtime
// checkpoints. The releases of cancelled takes' provider sessions run in one scope that the maker
// owns, so that they outlive their take.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/Controller/TakeServices.hpp"
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace scrivet {

class HttpClient;

struct MacSonioxTakeCoordinatorFactoryOptions {
    SupabaseConfig config;
    std::shared_ptr<HttpClient> http;
    Clock* clock = nullptr; // required; outlives the factory and the coordinators it makes
    // The folder that holds the take folders; absent: MacSonioxCheckpointStore::baseDirectory().
    std::optional<std::filesystem::path> checkpointRoot;
    // Absent: a URLSessionSonioxChannel on its endpoint (or the one "SONIOX_WS_URL" names).
    net::MacSonioxTakeCoordinator::ChannelFactory channelFactory;
};

// A take without an owner's token source gets no coordinator (the factory answers none).
MacSonioxTakeCoordinatorFactory makeMacSonioxTakeCoordinatorFactory(MacSonioxTakeCoordinatorFactoryOptions options);

} // namespace scrivet
