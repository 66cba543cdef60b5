/*
 * Stands up the server side and the client side of a signed-in coordinator test.
 * CoordinatorBackend goes up first and has to outlive ConnectedRig, which keeps a reference to it
 * and shares its HTTP client. The rig's constructor signs in over that client, starts the auth
 * store from the saved session, then plants a receipt store, a delete handler and a sync engine in
 * the coordinator through durableState. A test drives the coordinator and afterwards reads from
 * the backend which requests and take deletions arrived.
 */
#pragma once
// The coordinator rig connected to the loopback test backend: the account "owner-1" signed in
// through a real sign-in state, its sync engine (clip rows, the clip tombstone procedure), the clip
// bucket, the server functions (the take's delete action) and the clip-storage receipts of the root.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTables.hpp"

#include <memory>
#include <string>

namespace scrivet::testing {

struct CoordinatorBackend {
    static constexpr const char* ownerID = "owner-1";

    // Declared first because the services below are built on it, and members are constructed in
    // declaration order; auth comes next since rest and storage take it too.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, test::accountTableKeys()};
    test::TestStorageBackend storage{backend, auth, {"clips"}};
    test::TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();

    CoordinatorBackend() {
        auth.setExpiresIn(1e9);
        // The address and password must match the literals ConnectedRig signs in with, and the id
        // is the one its engine's tokens are bound to.
        auth.addUser("zoé@example.fr", "pw", ownerID);
        test::routeClipTombstone(backend, auth, rest);
    }
    SupabaseConfig config() const { return {auth.baseURL(), "anon"}; }
    // The requests of one method whose path starts with `prefix`, in arrival order.
    std::vector<test::RecordedRequest> requests(std::string_view method, std::string_view prefix) const {
        // The method must match exactly and the path only at its start, so prefix "/a" also finds
        // "/ab".
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.method == method && request.path.starts_with(prefix)) found.push_back(std::move(request));
        return found;
    }
    // Keeps arrival order and repeats, so a take deleted twice is listed twice. A delete call
    // without a take header counts as an empty string instead of vanishing.
    std::vector<std::string> deletedTakes() const {
        std::vector<std::string> takes;
        for (const auto& call : functions.actionCalls())
            if (call.header("X-Operation-Action") == "delete-take") takes.push_back(call.header("X-Take-Id").value_or(""));
        return takes;
    }
};

// The rig signed in as "owner-1" against `server`.
class ConnectedRig : public CoordinatorRig {
public:
    explicit ConnectedRig(CoordinatorBackend& server) : server_(server), defaults(folder.path() / "defaults.json") {
        auto sessions = std::make_shared<FileSessionStore>(folder.path() / "auth" / "session.json");
        // The session is on disk before AuthStore::create receives the same session store, so the
        // auth store can start from it.
        sessions->save(SupabaseAuth(server.config(), server.http, env.clock()).signInWithPassword("zoé@example.fr", "pw"));
        auth = AuthStore::create({server.config(), server.http, &env.clock(), mainQueue,
                                  std::make_shared<NotificationCenter>(), sessions, folder.path() / "auth"});
        http = server.http;
        restart();
        signIn();
        // This must follow restart(), because the store is rooted at the coordinator's own
        // directory. The writes below reach only the coordinator that exists now.
        receiptFs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
        durableState(*coordinator).clipReceiptStore =
            std::make_shared<MacClipStorageReceiptStore>(coordinator->rootURL(), receiptFs);
        // The handler ignores the owner argument: the account comes from the tokens passed with
        // each call. It holds the rig's clock by reference, so it must not run after the rig is
        // gone.
        durableState(*coordinator).onDeleteTake =
            [config = SupabaseConfig{server.functions.baseURL(), "anon"}, http = server.http, &clock = clock](
                const std::string&, const std::string& takeID, const std::shared_ptr<TokenProvider>& tokens,
                CancelToken token) { BackendProvider(config, tokens, http, clock).deleteTake(takeID, token); };
        SyncEngine::Environment environment;
        environment.clock = &env.clock();
        environment.mainQueue = mainQueue;
        environment.worker = worker;
        environment.defaults = &defaults;
        environment.notifications = &notifications;
        // The engine's change callback is dropped here, so no live change can set off a sync.
        environment.changeFeed = [](std::function<void()>) { return std::make_shared<IdleFeed>(); };
        engine = SyncEngine::create(server.config(), auth->sessionManager()->ownerBoundTokenProvider(CoordinatorBackend::ownerID),
                                    *store, server.http, std::move(environment));
        // The coordinator holds the engine weakly; the rig's `engine` field is what keeps it
        // alive.
        durableState(*coordinator).syncEngine = engine;
    }
    // The coordinator goes first so it cannot call into a stopping engine. The empty sync waits
    // for blocks already on the serial worker, and the main queue then runs what they posted.
    // Releasing the engine may queue more, hence the second wait, and auth shuts down last because
    // the engine draws its tokens from there.
    ~ConnectedRig() {
        coordinator.reset();
        engine->stop();
        worker->sync([] {});
        mainQueue->runUntilIdle();
        engine.reset();
        worker->sync([] {});
        auth->shutdown();
    }

    // Runs the main queue until the deletion drain has ended.
    bool drainEnded() {
        // The flag is also false before a drain begins, so start one first. Each poll builds a new
        // probe and reads the live flag.
        return runUntil([this] { return !durableState(*coordinator).deletionDrainRunning; });
    }

    CoordinatorBackend& server_;
    UserDefaults defaults;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("sync worker");
    std::shared_ptr<SyncEngine> engine;
    // The receipt store's own file system, so a test can fail its commits alone.
    std::shared_ptr<FaultInjectingDurableFs> receiptFs;

private:
    struct IdleFeed final : SyncEngine::ChangeFeed {
        void start() override {}
        void stop() override {}
    };
};

} // namespace scrivet::testing
