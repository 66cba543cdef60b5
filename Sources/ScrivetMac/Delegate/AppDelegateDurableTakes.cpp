// The durable take coordinator of the application, behind its switch: where its takes live, the
// services of a durable retry, and the network path and wake-ups that resume it.

#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Launch/DurableTakesPlacement.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointFolderReader.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include "Platform/Linux/SystemEvents/DBusSystemEvents.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

namespace {

// Where the network path and the wake-ups are heard: the system bus, unless a test names the bus of
// its stand-ins for NetworkManager and logind.
SystemEventsBus systemEventsBus(const std::map<std::string, std::string>& environment) {
    SystemEventsBus bus;
    if (const auto found = environment.find(std::string(systemEventsTestBus)); found != environment.end())
        bus.address = found->second;
    return bus;
}

} // namespace

void AppDelegate::buildDurableTakes() {
    if (!durableTakesSwitchedOn(launch_.environment)) return;
    // A latency-benchmark run is resolved as a release build: this application never has one. An
    // isolated launch (demo, gallery) keeps its durable takes beside its isolated stores.
    const auto placement = DurableTakesPlacement::prepare(LatencyBenchmarkRunConfiguration::resolve(launch_.environment, false),
                                                          storeBase_.value_or(supportFolder_),
                                                          std::filesystem::temp_directory_path());
    MacDurableTakeCoordinator::Options options;
    options.store = store_.get();
    options.auth = auth_;
    options.baseURL = placement.baseURL;
    options.enabled = placement.enabled;
    options.drainEnabled = placement.drainEnabled;
    options.clock = &clock_;
    options.mainQueue = mainQueue_.get();
    options.http = http_;
    durableCoordinator_ = std::make_shared<MacDurableTakeCoordinator>(std::move(options));
    benchmarkDurabilityRoot_ = placement.benchmarkDurabilityRoot;
    durableRetry_ = std::make_shared<BackendDurableRetryServices>(BackendDurableRetryServices::Options{
        auth_->config(), http_, &clock_, [](const std::string& takeID) {
            return readSonioxCheckpointFolder(MacSonioxCheckpointStore::forTake(takeID));
        }});
    log_.notice("durable takes on " + Log::kv("root", durableCoordinator_->rootURL().string()));
}

void AppDelegate::startDurableWakeups() {
    if (!durableCoordinator_ || !durableCoordinator_->isDrainEnabled()) return;
    systemEvents_ = std::make_unique<DBusSystemEvents>(systemEventsBus(launch_.environment));
    wakeups_ = std::make_unique<DurableWakeups>(*systemEvents_, *this);
    wakeups_->start();
}

} // namespace scrivet
