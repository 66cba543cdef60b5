#pragma once
// The asynchronous front of one take's outbox: the store is opened on a background job, every user
// reaches it whether it is ready yet or not, the response and result checkpoints run on background
// jobs that the coordinator can wait for, and a fence guarantees that no store appears in a take
// directory once the handle has been invalidated.
//
// Thread safety: every member may be called from any thread; invalidateAndWait() must not be
// called from the preparation itself. Dropping the handle neither cancels nor waits for its jobs.

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace scrivet {

class DurableTakeOutboxTaskHandle final : public DurableTakeOutboxHandle {
public:
    // Test seams, each run on the thread named: `preparationStarted` first in the preparation,
    // `beforeOpening` there after its first look at the fence, `preparationEnded` as its last
    // step; `afterInvalidationMarked` in invalidateAndWait() once the fence is set.
    struct Hooks {
        std::function<void()> preparationStarted;
        std::function<void()> beforeOpening;
        std::function<void()> preparationEnded;
        std::function<void()> afterInvalidationMarked;
    };

    DurableTakeOutboxTaskHandle(std::filesystem::path takeDirectory, DurableTakeIdentity identity,
                                DurableTakeRequestSnapshot request,
                                DurableTakeOutboxFileStore::Environment environment, Hooks hooks = {});
    // A handle on a store opened already; it reads the store's clock.
    explicit DurableTakeOutboxTaskHandle(std::shared_ptr<DurableTakeOutboxFileStore> preparedStore);

    // Waits for the preparation: the store, or null when it could not be opened or was fenced off.
    std::shared_ptr<DurableTakeOutboxFileStore> preparedStore(CancelToken token = {});

    std::shared_ptr<DurableTakeOutboxStore> storeIfPrepared(CancelToken token) override;
    std::shared_ptr<DurableTakeOutboxStore> beginASR(const DurableASRRequestSnapshot& request, std::string_view upload,
                                                     DurableRetryTrigger trigger) override;
    // The store when the operation may go ahead; null when it may not, or on any refusal.
    std::shared_ptr<DurableTakeOutboxFileStore> begin(const std::string& operationKind,
                                                      const std::optional<std::string>& inputDigest,
                                                      DurableRetryTrigger trigger, CancelToken token = {});
    void retainBeginTask(std::shared_ptr<DurableASRBeginTask> begin) override;
    void checkpointResponse(std::shared_ptr<DurableASRBeginTask> begin, const std::string& operationKind,
                            std::string response, std::string result) override;
    // Waits for the checkpoint jobs started before this call.
    void waitForPendingCheckpoints();
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& operationKind,
                                                             CancelToken token) override;
    std::map<std::string, std::string> operationKindOverrides(bool advancingAuthoritativeExpiry,
                                                              CancelToken token) override;
    // Fences the take directory: returns once the preparation has ended; no store is produced
    // afterwards. A store produced before stays reachable.
    void invalidateAndWait();

private:
    struct Preparation;
    struct Pending;
    void startPreparation(std::function<std::shared_ptr<DurableTakeOutboxFileStore>()> open);
    std::shared_ptr<DurableTakeOutboxFileStore> requireStore(CancelToken token);
    void addPending(std::function<void()> work);

    std::shared_ptr<Preparation> preparation_;
    Hooks hooks_;
    Clock& clock_;
    std::mutex pendingLock_;
    std::vector<std::shared_ptr<Pending>> pendingCheckpoints_;
};

} // namespace scrivet
