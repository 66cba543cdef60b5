/*
 * Hands out access tokens for the held session and renews it when it is about to expire. Token
 * calls copy what they need under lock_ and, if a renewal is due, meet in refresh, which joins the
 * flight running for that lease or starts one. runRefresh asks the auth client on a worker, checks
 * that the session is still the same and stores the answer; finish then wakes the waiters. The
 * lease id changes whenever the session is set or ended, which cuts off work begun earlier.
 * persistenceLock_ is taken before lock_, and neither is held during the request.
 */
#include "ScrivetCore/Account/SessionManager.hpp"

#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <condition_variable>

namespace scrivet {

namespace {
const Log managerLog("Backend", "session");
}

// One refresh in flight, run by a task of the manager: its callers wait here, each with its own
// token, and receive the same token or the same error. The last caller to give up stops the request.
struct SessionManager::Flight {
    // Lets the end of a flight clear refreshTask_ only while that still points to this flight and
    // not to a later one.
    Uuid id = Uuid::random();
    Uuid leaseID;
    CancelSource cancel;
    std::mutex mutex;
    // The _any variant is needed because its wait also accepts a stop token, so a caller's
    // cancellation wakes it.
    std::condition_variable_any done;
    bool finished = false;
    bool abandoned = false; // every waiter left before the end: nobody may join any more
    std::size_t waiters = 0;
    std::string token;
    std::exception_ptr error;

    // Counts one more waiter; false once the flight was abandoned.
    bool join() {
        std::lock_guard guard(mutex);
        if (abandoned) return false;
        ++waiters;
        return true;
    }
    void finish(std::string value, std::exception_ptr failure) {
        {
            std::lock_guard guard(mutex);
            token = std::move(value);
            error = std::move(failure);
            finished = true;
        }
        // Notified after the mutex is released, so woken waiters do not block on it at once.
        done.notify_all();
    }
    // Each waiter throws its own copy of the shared error, so no two threads touch one object.
    std::string wait(const CancelToken& caller) {
        std::unique_lock guard(mutex);
        // False only if the caller was cancelled before the flight finished; with the result
        // already there, even a cancelled caller receives it.
        const bool ended = done.wait(guard, caller, [&] { return finished; });
        --waiters;
        if (!ended) {
            // With two waiters, the first to leave brings the count to 1 and the request goes on;
            // the second brings it to 0 and stops it. `abandoned` is set under the same mutex that
            // join takes, so nobody can slip in between.
            const bool last = waiters == 0;
            if (last) abandoned = true;
            // request_stop runs the registered callbacks on this thread, so the mutex is released
            // first.
            guard.unlock();
            if (last) cancel.request_stop();
            throw CancellationError{};
        }
        if (!error) return token;
        try {
            std::rethrow_exception(error);
        } catch (const ScrivetError& failure) {
            throw ScrivetError(failure);
        } catch (const TransportError& failure) {
            throw TransportError(failure);
        } catch (const CancellationError& failure) {
            throw CancellationError(failure);
        }
    }
};

// Decides whether a failed refresh ends the session. Only these three statuses do; a 500 or a
// transport error leaves it held, so a later call can try again.
bool isFatalRefreshError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        const auto* http = scrivet.as<ScrivetError::Http>();
        return http && (http->status == 400 || http->status == 401 || http->status == 403);
    } catch (...) {
        return false;
    }
}

SessionManager::SessionManager(std::shared_ptr<const SupabaseAuth> auth, std::optional<AuthSession> initial,
                               Persist persist, Clock& clock, WorkQueue* mainQueue,
                               SessionExpired sessionExpired, Executor& executor)
    : auth_(std::move(auth)), session_(std::move(initial)), leaseID_(Uuid::random()), persist_(std::move(persist)),
      clock_(clock), mainQueue_(mainQueue), sessionExpired_(std::move(sessionExpired)),
      executor_(executor), flights_("session-refresh", executor) {}

std::optional<AuthSession> SessionManager::current() const {
    std::lock_guard guard(lock_);
    return session_;
}

bool SessionManager::isSignedIn() const {
    std::lock_guard guard(lock_);
    return session_.has_value();
}

std::optional<std::string> SessionManager::latencyOwnerKey() const {
    std::lock_guard guard(lock_);
    if (!session_) return std::nullopt;
    // The lease is part of the key, so two sign-ins of the same user give different keys.
    return session_->userId + ":" + leaseID_.uppercaseString();
}

void SessionManager::set(const std::optional<AuthSession>& session) {
    // Held across both the change and the write, so sessions reach storage in the order they were
    // set. lock_ is released before the write, so readers need not wait for it.
    std::lock_guard persistence(persistenceLock_);
    {
        std::lock_guard guard(lock_);
        session_ = session;
        // Even a new session of the same user gets a new lease, so token providers bound to the
        // previous one stop working.
        leaseID_ = Uuid::random();
        // Only lets go of the flight, which still ends for its waiters; runRefresh then finds
        // another lease and discards the answer.
        refreshTask_.reset();
    }
    if (persist_) persist_(session);
}

// The caller must hold lock_. True only while a session is held and both its lease and its owner
// match.
bool SessionManager::holdsLocked(const std::string& ownerID, const Uuid& leaseID) const {
    return leaseID == leaseID_ && session_ && session_->userId == ownerID;
}

std::string SessionManager::accessToken(const CancelToken& token) {
    AuthSession copy;
    Uuid lease;
    {
        std::lock_guard guard(lock_);
        if (!session_ || session_->userId.empty()) throw ScrivetError::missingAPIKey();
        copy = *session_;
        lease = leaseID_;
    }
    // With the 60-second margin, a session that expires at 12:00:00 is renewed from 11:59:00 on.
    // The final `true` lets refresh return the held token if another call has renewed it in the
    // meantime.
    if (copy.isExpired(clock_.now())) return refresh(copy.userId, lease, token, nullptr, true);
    return copy.accessToken;
}

std::string SessionManager::refresh(const CancelToken& token) { return refreshHeld(token, nullptr); }

std::string SessionManager::replacing(const std::string& refused, const CancelToken& token) {
    return refreshHeld(token, &refused);
}

std::string SessionManager::refreshHeld(const CancelToken& token, const std::string* refused) {
    std::string owner;
    Uuid lease;
    {
        // Owner and lease are read under one lock and so belong to the same session. If it is
        // replaced before refresh takes the lock again, holdsLocked rejects the pair.
        std::lock_guard guard(lock_);
        if (!session_ || session_->userId.empty()) throw ScrivetError::missingAPIKey();
        owner = session_->userId;
        lease = leaseID_;
    }
    return refresh(owner, lease, token, refused);
}

std::string SessionManager::accessToken(const std::string& ownerID, const Uuid& leaseID, const CancelToken& token) {
    AuthSession copy;
    {
        std::lock_guard guard(lock_);
        // Reports cancellation and not a missing key as the overload above does: the session this
        // caller was bound to is over, even if somebody is signed in now.
        if (!holdsLocked(ownerID, leaseID)) throw ScrivetError::cancelled();
        copy = *session_;
    }
    if (copy.isExpired(clock_.now())) return refresh(ownerID, leaseID, token, nullptr, true);
    return copy.accessToken;
}

std::string SessionManager::refresh(const std::string& ownerID, const Uuid& leaseID, const CancelToken& token,
                                    const std::string* refused, bool whileExpired) {
    checkCancellation(token);
    std::shared_ptr<Flight> flight;
    std::optional<AuthSession> copied;
    {
        std::lock_guard guard(lock_);
        if (!holdsLocked(ownerID, leaseID)) throw ScrivetError::cancelled();
        // A refresh since the refusal has already replaced the token: no second one.
        const bool running = refreshTask_ && refreshTask_->leaseID == leaseID;
        if (refused && !running && session_->accessToken != *refused) return session_->accessToken;
        // Covers a renewal that finished between the caller's expiry check and this lock. While a
        // flight is still running, both shortcuts are skipped and the caller joins it instead.
        if (whileExpired && !running && !session_->isExpired(clock_.now())) return session_->accessToken;
        // join runs under lock_, so finding the flight and being counted in it are one step. It
        // fails for an abandoned flight, which is then replaced by a new one.
        if (refreshTask_ && refreshTask_->leaseID == leaseID && refreshTask_->join()) {
            flight = refreshTask_;
        } else {
            flight = std::make_shared<Flight>();
            flight->leaseID = leaseID;
            // The starter is counted before others can see the flight; otherwise a second caller
            // who joined and left could bring the count to 0 and stop the request.
            flight->join();
            refreshTask_ = flight;
            copied = *session_;
        }
    }
    // `copied` is filled only for the caller that made the flight. It is started after lock_ is
    // released, because a failed start runs finish on this thread and that takes lock_.
    if (copied) startFlight(flight, ownerID, *copied);
    return flight->wait(token);
}

void SessionManager::startFlight(const std::shared_ptr<Flight>& flight, const std::string& ownerID,
                                 const AuthSession& copied) {
    const auto finish = [this, flight](std::string token, std::exception_ptr error) {
        {
            // The flight is removed before its waiters wake, so a waiter that asks again at once
            // starts a new request and does not join the finished one.
            std::lock_guard guard(lock_);
            if (refreshTask_ && refreshTask_->id == flight->id) refreshTask_.reset();
        }
        flight->finish(std::move(token), std::move(error));
    };
    try {
        // Its callers may hold every worker of the pool while they wait: it starts now, on a thread
        // lent past the pool's cap if need be.
        Executor::expedite(flights_.spawn([this, flight, ownerID, copied, finish](CancelToken shutdown) {
            // The manager's shutdown stops the flight as its last waiter leaving does.
            const std::stop_callback stopping(shutdown, [&flight] { flight->cancel.request_stop(); });
            std::string token;
            std::exception_ptr error;
            try {
                token = runRefresh(ownerID, flight->leaseID, copied, flight->cancel.get_token());
            } catch (...) {
                error = std::current_exception(); // every waiter receives it
            }
            finish(std::move(token), std::move(error));
        }));
    } catch (...) {
        finish({}, std::current_exception()); // shutting down: the flight ends at once with the refusal
    }
}

std::string SessionManager::runRefresh(const std::string& ownerID, const Uuid& leaseID, const AuthSession& copied,
                                       const CancelToken& token) {
    try {
        // A manager made without the auth client only holds its session: nothing can refresh it.
        if (!auth_) throw ScrivetError::missingAPIKey();
        // Ends in one of three ways: the deadline passed, an error, or a session. The first two
        // are thrown into the handler below, which decides whether the session survives.
        auto outcome = runWithin<AuthSession>(
            clock_, refreshTimeout, [&](CancelToken cut) { return auth_->refresh(copied, cut); }, token,
            executor_);
        if (outcome.deadlinePassed())
            throw TransportError::timedOut(
                "the token refresh took longer than " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(refreshTimeout).count()) + " s");
        if (const auto* error = outcome.error()) std::rethrow_exception(*error);
        AuthSession answer = std::move(*outcome.value());
        if (answer.userId != ownerID) throw ScrivetError::decoding("refresh response owner mismatch");
        std::lock_guard persistence(persistenceLock_);
        {
            std::lock_guard guard(lock_);
            // The request ran without a lock, so the session may have been replaced or ended
            // since. Its answer is then dropped and the waiters get a cancellation.
            if (!holdsLocked(ownerID, leaseID) || session_->refreshToken != copied.refreshToken)
                throw ScrivetError::cancelled();
            // The lease stays the same, so token providers bound to this session keep working
            // after a renewal.
            session_ = answer;
        }
        if (persist_) persist_(answer);
        return answer.accessToken;
    } catch (...) {
        const auto error = std::current_exception();
        if (isFatalRefreshError(error)) {
            bool cleared = false;
            {
                // Unwinding has released the guards of the try block, so both locks can be taken
                // again here, in the same order.
                std::lock_guard persistence(persistenceLock_);
                {
                    std::lock_guard guard(lock_);
                    // Same test as on success: the refusal of an old refresh token must not end a
                    // session that was set in the meantime.
                    if (holdsLocked(ownerID, leaseID) && session_->refreshToken == copied.refreshToken) {
                        session_.reset();
                        leaseID_ = Uuid::random();
                        refreshTask_.reset();
                        cleared = true;
                    }
                }
                if (cleared && persist_) persist_(std::nullopt);
            }
            if (cleared) {
                managerLog.notice("session ended: refresh refused");
                if (mainQueue_ && sessionExpired_) {
                    // Posted with neither lock held. The task has its own copy of the handler and
                    // takes the user id from `copied`, since the held session is already gone.
                    mainQueue_->post([handler = sessionExpired_, userId = copied.userId] { handler(userId); });
                }
            }
        }
        // Rethrown even when the session was ended, so each waiter learns of the refusal itself.
        throw;
    }
}

std::shared_ptr<OwnerBoundTokenProvider> SessionManager::ownerBoundTokenProvider(const std::string& userId) {
    std::lock_guard guard(lock_);
    // Gives null for an empty id, without a session, or for a user other than the one signed in.
    // The provider is tied to the present lease, and shared_from_this needs the manager to be
    // owned by a shared_ptr.
    if (userId.empty() || !session_ || session_->userId != userId) return nullptr;
    return std::make_shared<OwnerBoundTokenProvider>(userId, leaseID_, shared_from_this());
}

bool SessionManager::withCurrentSession(const std::string& ownerID, const Uuid& leaseID,
                                        const std::function<void()>& body) const {
    std::lock_guard guard(lock_);
    if (!holdsLocked(ownerID, leaseID)) return false;
    // Runs with lock_ held, so the session cannot change under the body; token calls on other
    // threads wait until it returns, so it must be short.
    body();
    return true;
}

// Returns the token as it stands, with no expiry check and no refresh, so it never waits for the
// network; the token may have expired.
std::optional<std::string> SessionManager::heldAccessToken(const std::string& ownerID, const Uuid& leaseID) const {
    std::lock_guard guard(lock_);
    if (!holdsLocked(ownerID, leaseID)) return std::nullopt;
    return session_->accessToken;
}

bool OwnerBoundTokenProvider::isCurrent() const {
    // The empty body leaves just the check. The answer holds for that moment only, as the session
    // may change right after.
    return manager_->withCurrentSession(ownerID_, leaseID_, [] {});
}

} // namespace scrivet
