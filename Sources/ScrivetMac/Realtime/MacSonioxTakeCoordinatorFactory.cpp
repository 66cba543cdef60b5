/*
 * Builds a closure that turns each set of take arguments into one coordinator, with a backend
 * provider of its own built around that take's tokens. The options, the clock reference and one
 * release scope are captured once, so the coordinators it makes share them. The clock is checked
 * when the closure is made, the tokens on each call.
 */
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinatorFactory.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetMac/Realtime/SonioxControlBackend.hpp"

namespace scrivet {

MacSonioxTakeCoordinatorFactory makeMacSonioxTakeCoordinatorFactory(MacSonioxTakeCoordinatorFactoryOptions options) {
    // The releases of cancelled takes outlive their take: the factory's owner (the application) owns
    // them, and its end waits for them, each bounded by its own deadline.
    Clock& clock = requiredClock(options.clock, "MacSonioxTakeCoordinatorFactory");
    // Held by the closure and by the arguments of each coordinator, so the scope lives as long as
    // either still needs it.
    auto releases = std::make_shared<TaskScope>("soniox releases");
    return [options = std::move(options), &clock = clock, releases](MacSonioxTakeArguments take) -> std::shared_ptr<RealtimeTake> {
        if (!take.tokens) return nullptr;
        net::MacSonioxTakeCoordinator::Arguments a;
        auto tokens = std::make_shared<TakeSessionTokens>(take.tokens);
        a.provider = std::make_shared<BackendSonioxControl>(
            std::make_shared<BackendProvider>(options.config, tokens, options.http, clock), tokens);
        // Reads takeID before the next statement moves it away; in the other order the path would
        // be built from a moved-from string.
        if (options.checkpointRoot) a.checkpointDirectory = *options.checkpointRoot / take.takeID;
        a.takeID = std::move(take.takeID);
        a.localDay = std::move(take.localDay);
        a.languages = std::move(take.languages);
        a.bridged = take.bridged;
        a.appBuild = take.appBuild;
        // An empty platform leaves the default of the arguments in place.
        if (!take.platform.empty()) a.platform = std::move(take.platform);
        a.firstStream = std::move(take.firstStream);
        a.legacyBackfillEnabled = take.legacyBackfillEnabled;
        a.ringMaxLagSeconds = take.ringMaxLagSeconds;
        a.resolutionWallSeconds = take.resolutionWallSeconds;
        a.latencyMarks = std::move(take.latencyMarks);
        a.releaseOwner = std::move(take.releaseOwner);
        a.onLiveText = std::move(take.onLiveText);
        // Wrapped only when a listener exists: a wrapper around an empty one would pass the
        // coordinator's own test for a listener and then fail when called.
        if (take.onProviderTerminal) {
            a.onProviderTerminal = [told = std::move(take.onProviderTerminal)](SonioxProviderErrorType type) {
                told(std::string(SonioxProviderErrorTypes::rawValue(type)));
            };
        }
        a.channelFactory = options.channelFactory;
        a.clock = &clock;
        a.releaseTasks = releases;
        return std::make_shared<net::MacSonioxTakeCoordinator>(std::move(a));
    };
}

} // namespace scrivet
