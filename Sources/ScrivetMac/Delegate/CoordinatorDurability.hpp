/*
 * Declares one adapter that implements two interfaces, so the take controller and the sync session
 * can be given the same object and act on the same coordinator. It also declares the environment
 * switch that decides whether takes are durable.
 */
#pragma once
// The durable take coordinator as the take controller (MacWeakConnectivityDurability) and the sync
// session (SyncDurableTakes) use it: each member forwards to the coordinator.
//
// Thread safety: main thread, like the coordinator.

#include "ScrivetMac/Controller/TakeServices.hpp"
#include "ScrivetMac/Sync/SyncSession.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace scrivet {

// Forward declarations are enough here, because the header only uses these types through
// references and smart pointers. Code that calls into the coordinator includes its own header.
class MacDurableTakeCoordinator;
class SyncEngine;

// The application's takes are durable; a test that needs the plain road turns them off with
// SCRIVET_TEST_DURABLE_TAKES=0 in the process environment.
inline constexpr std::string_view durableTakesTestSwitch = "SCRIVET_TEST_DURABLE_TAKES";
// Takes the environment as a map instead of reading the process's, so the answer depends on the
// argument alone.
bool durableTakesSwitchedOn(const std::map<std::string, std::string>& environment);

class CoordinatorDurability final : public MacWeakConnectivityDurability, public SyncDurableTakes {
public:
    // Shares ownership: the coordinator lives at least as long as this adapter.
    explicit CoordinatorDurability(std::shared_ptr<MacDurableTakeCoordinator> coordinator);

    // Gives access to what neither interface offers. The reference does not own the coordinator,
    // so it must not be kept beyond the last shared pointer. Although the member is const, the
    // coordinator it returns can be changed.
    MacDurableTakeCoordinator& coordinator() const { return *coordinator_; }

    // MacWeakConnectivityDurability
    bool isEnabled() const override;
    bool isDrainEnabled() const override;
    std::shared_ptr<MacDurableCaptureSession> beginCapture(const MacDurableRecipe& recipe, const std::string& dictionaryData,
                                                           const std::string& takeID,
                                                           std::shared_ptr<TakeLatencyClock> latencyClock) override;
    void discard(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& reason) override;
    void stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) override;
    void recordResult(const std::string& takeID, const MacDurableResult& result) override;
    void recordFailure(const std::string& takeID, std::exception_ptr error) override;
    void recordProvisionalFallback(const std::string& takeID) override;
    bool deleteTake(const std::string& takeID) override;
    void foregroundFallbackFinished(const std::string& takeID, const std::string& wav, bool preservedResult) override;
    void requestClip(const std::string& takeID, const Uuid& historyID, const std::string& wav) override;
    void historyFinalized(const std::string& takeID) override;
    bool canCommit(const MacDurableWork& work) override;
    void installHandlers(MacDurabilityHandlers handlers) override;
    void retryNow(const std::string& takeID) override;
    std::optional<std::filesystem::path> materializeAudio(const std::string& takeID) override;
    void invalidateAndPurge() override;
    // nullopt while the coordinator holds no storage admission.
    std::optional<Date> storageAdmissionAssessedAt() const override;
    void scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) override;
    std::filesystem::path rootURL() const override;

    // SyncDurableTakes
    void attachSyncEngine(std::weak_ptr<SyncEngine> engine) override;
    // Also fine with no engine attached: resetting an empty weak pointer does nothing.
    void detachSyncEngine() override;
    void activate(const std::string& ownerID, bool rotate) override;

private:
    std::shared_ptr<MacDurableTakeCoordinator> coordinator_;
};

} // namespace scrivet
