#pragma once
// The one account session of the process: hands out valid access tokens (one refresh per lease in
// flight, 60 seconds before expiry), persists every change in the order of the changes, and ends
// the session when the backend refuses a refresh with 400, 401 or 403. Every change but an accepted
// refresh starts a new lease; an OwnerBoundTokenProvider serves one user under one lease only.
//
// A refresh runs as a task of the manager, bounded by refreshTimeout in all; its callers wait for it
// each with its own cancel token. A caller whose token stops leaves with CancellationError; when the
// last one has left, the refresh is stopped. The refresh and its request start at once even when its
// callers hold every worker of the executor (a thread is lent past the pool's cap).

#include "ScrivetCore/Account/AuthSession.hpp"
#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace scrivet {

class Clock;
class SupabaseAuth;
class WorkQueue;
class OwnerBoundTokenProvider;

// The refresh failures that end a session: ScrivetError http 400, 401 or 403.
bool isFatalRefreshError(const std::exception_ptr& error);

// Thread safety: every member may be called from any thread. Two non-recursive locks: the
// persistence lock (a change together with its persistence) is always taken before the state lock;
// neither is held across a network wait, and the state lock never across `persist`.
class SessionManager final : public TokenProvider, public std::enable_shared_from_this<SessionManager> {
public:
    // Stores the given session, or deletes the stored one when given none. Called with the
    // persistence lock held, on whichever thread changed the session.
    using Persist = std::function<void(const std::optional<AuthSession>&)>;
    // Told the user id of a session that a refused refresh ended; posted to the main queue.
    using SessionExpired = std::function<void(const std::string& userId)>;

    // Without `auth` the manager only holds the session: a refresh fails with ScrivetError
    // missingAPIKey and leaves the session as it is. Without `mainQueue` no expiry is told; the queue
    // outlives the manager.
    SessionManager(std::shared_ptr<const SupabaseAuth> auth, std::optional<AuthSession> initial, Persist persist,
                   Clock& clock, WorkQueue* mainQueue, SessionExpired sessionExpired,
                   Executor& executor = Executor::shared());
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    std::optional<AuthSession> current() const;
    bool isSignedIn() const;
    // "<userId>:<LEASE IN UPPER-CASE UUID FORM>", nothing without a session.
    std::optional<std::string> latencyOwnerKey() const;

    // The longest a refresh may take, from its request to its answer; then it fails with
    // TransportError timedOut and the session stays as it was.
    static constexpr Duration refreshTimeout = std::chrono::seconds(30);

    // Replaces (or clears) the session and starts a new lease; a refresh in flight is orphaned.
    void set(const std::optional<AuthSession>& session);

    // A valid token; ScrivetError missingAPIKey without a session or with an empty user id.
    std::string accessToken(const CancelToken& token = {}) override;
    // A forced refresh (after the backend refused a token with 401).
    std::string refreshedToken(const CancelToken& token = {}) override { return refresh(token); }
    std::string refresh(const CancelToken& token = {});
    // After a 401: the held token when it is no longer `refused`, else the refresh (a running one
    // joined), decided under the state lock.
    std::string replacing(const std::string& refused, const CancelToken& token = {}) override;

    // A provider bound to `userId` and the current lease; nothing for an empty id, another user or
    // no session.
    std::shared_ptr<OwnerBoundTokenProvider> ownerBoundTokenProvider(const std::string& userId);

private:
    friend class OwnerBoundTokenProvider;
    struct Flight;

    std::string accessToken(const std::string& ownerID, const Uuid& leaseID, const CancelToken& token);
    // refresh() and replacing() for the session held now; ScrivetError missingAPIKey without one.
    std::string refreshHeld(const CancelToken& token, const std::string* refused);
    // With `refused`: no refresh starts when the held token is another one already; it is the answer.
    // With `whileExpired` (a caller that found the token expired): none starts either when a refresh
    // that ended meanwhile left a token that has not expired.
    std::string refresh(const std::string& ownerID, const Uuid& leaseID, const CancelToken& token,
                        const std::string* refused = nullptr, bool whileExpired = false);
    bool withCurrentSession(const std::string& ownerID, const Uuid& leaseID, const std::function<void()>& body) const;
    std::optional<std::string> heldAccessToken(const std::string& ownerID, const Uuid& leaseID) const;
    bool holdsLocked(const std::string& ownerID, const Uuid& leaseID) const;
    // Runs the flight's request and application in a task of `flights_`, which finishes the flight.
    void startFlight(const std::shared_ptr<Flight>& flight, const std::string& ownerID, const AuthSession& copied);
    // The refresh request, bounded by refreshTimeout, and its application.
    std::string runRefresh(const std::string& ownerID, const Uuid& leaseID, const AuthSession& copied,
                           const CancelToken& token);

    std::shared_ptr<const SupabaseAuth> auth_;
    mutable std::mutex lock_;
    std::mutex persistenceLock_;
    std::optional<AuthSession> session_;
    Uuid leaseID_;
    std::shared_ptr<Flight> refreshTask_;
    Persist persist_;
    Clock& clock_;
    WorkQueue* mainQueue_;
    SessionExpired sessionExpired_;
    Executor& executor_;
    // Last: shut down (the flights cancelled and joined) before the members they use go.
    TaskScope flights_;
};

// A token source bound to one user and one lease: stops handing out tokens (ScrivetError cancelled)
// once the session is replaced, cleared or belongs to another user, and never serves again.
//
// Thread safety: immutable; shared freely across threads.
class OwnerBoundTokenProvider final : public TokenProvider {
public:
    OwnerBoundTokenProvider(std::string ownerID, Uuid leaseID, std::shared_ptr<SessionManager> manager)
        : ownerID_(std::move(ownerID)), leaseID_(leaseID), manager_(std::move(manager)) {}

    const std::string& ownerID() const { return ownerID_; }
    const Uuid& sessionGenerationID() const { return leaseID_; }
    bool isCurrent() const;
    // The session's access token as it is held now, without a refresh (it may be close to its
    // expiry); nothing once the provider is no longer current. Never waits.
    std::optional<std::string> heldAccessToken() const { return manager_->heldAccessToken(ownerID_, leaseID_); }
    std::string accessToken(const CancelToken& token = {}) override {
        return manager_->accessToken(ownerID_, leaseID_, token);
    }
    std::string refreshedToken(const CancelToken& token = {}) override {
        return manager_->refresh(ownerID_, leaseID_, token);
    }
    std::string replacing(const std::string& refused, const CancelToken& token = {}) override {
        return manager_->refresh(ownerID_, leaseID_, token, &refused);
    }

    // Runs `body` under the manager's state lock while the provider is current; nothing (and the
    // body does not run) otherwise. The body must be short and must not call the manager.
    template <class F>
    auto withCurrentSession(F&& body) const -> std::optional<decltype(body())> {
        std::optional<decltype(body())> result;
        manager_->withCurrentSession(ownerID_, leaseID_, [&] { result.emplace(body()); });
        return result;
    }

private:
    std::string ownerID_;
    Uuid leaseID_;
    std::shared_ptr<SessionManager> manager_;
};

} // namespace scrivet
