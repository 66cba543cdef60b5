#pragma once
// The background retry of durable takes: the durable coordinator's retry callback re-runs a take from
// its frozen recipe as a task of its own (admission, the audio rebuilt from the journal, the settlement
// of a streamed take with the backend, the replay of the recorded recognition requests) and hands each
// step that touches the coordinator, the store or the take controller to the main thread. A retry never
// changes the foreground take and never inserts text: its result goes to the controller's delivery of
// recovered takes.
//
// Thread safety: main thread (asserted); the tasks reach the object only through their main-thread
// steps, which find nothing once it has shut down.

#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class AppStore;
class OwnerBoundTokenProvider;
class SessionManager;

class DurableRetries {
public:
    // Applies a take's frozen post-clean-up transform with the take's own token source.
    using AutoTransform = std::function<std::string(
        const std::string& text, const std::optional<DestinationContext>& context,
        const DurableTakeRequestSnapshot::PostCleanupTransform& transform,
        const std::shared_ptr<OwnerBoundTokenProvider>& tokens, CancelToken token)>;

    // The take controller as a retry sees it; called on the main thread.
    class Host {
    public:
        virtual ~Host() = default;
        // Delivers a retry's result into the history (or the Slate); false when it did not reach the user.
        virtual bool finishRecovered(const MacDurableWork& work, const MacDurableResult& result) = 0;
        // The transform hook of the application; none applies no transform.
        virtual AutoTransform durableAutoTransform() const = 0;
    };

    struct Dependencies {
        MainQueue* mainQueue = nullptr; // required
        std::shared_ptr<MacWeakConnectivityDurability> durability; // absent: no retry runs
        std::shared_ptr<SessionManager> sessions;
        AppStore* store = nullptr;
        std::shared_ptr<MacDurableRetryServices> services; // absent: every retry is refused
    };

    DurableRetries(Host& host, Dependencies dependencies);
    ~DurableRetries();
    DurableRetries(const DurableRetries&) = delete;
    DurableRetries& operator=(const DurableRetries&) = delete;

    // Re-runs a durable take in the background, in place of a retry of the same take still running;
    // returns at once. A retry that cannot begin is recorded as a failure at once.
    void retry(const MacDurableWork& work);
    // Cancels the retry of a take (keyed as the work's identity holds the ID, lower case).
    void cancel(const std::string& takeKey);
    // Cancels every retry (the account that owns them has gone).
    void cancelAll();
    // The take IDs with a running retry.
    std::vector<std::string> takeIDs() const;
    // Retry tasks that have not ended yet.
    std::size_t activeTaskCount() const { return tasks_.activeCount(); }
    // Cancels and joins every retry; nothing of them runs afterwards.
    void shutdown();

private:
    struct Input;
    struct Entry {
        Uuid token;
        std::shared_ptr<std::stop_source> stop;
    };
    void body(const Input& input, const CancelToken& scope, const CancelToken& token);
    // Runs `step` on the main thread and waits for it; false when the retries have shut down or are
    // shutting down (`scope` stopped), and then the step did not run.
    bool onMain(const CancelToken& scope, const std::function<void(DurableRetries&)>& step);

    Host& host_;
    Dependencies deps_;
    SequenceChecker mainChecker_;
    Log captureLog_{"com.scrivet.mac", "capture"};
    // Keyed by the take ID as the work's identity holds it (lower case).
    std::map<std::string, Entry> running_;
    TaskScope tasks_{"durable retries"};
    WeakFactory<DurableRetries> weak_{this, *deps_.mainQueue};
};

} // namespace scrivet
