#pragma once
// The application's sign-in state: the e-mail code sign-in (send, verify), the sign-out, the
// benchmark's password sign-in, and the stored session restored at construction. It owns the auth
// client and the session manager; every session change is written through the session store.

#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

// What the sign-in state posts, on the main queue.
namespace AppNotification {
inline constexpr std::string_view scrivetSignedIn = "scrivetSignedIn";
inline constexpr std::string_view scrivetSessionExpired = "scrivetSessionExpired";
} // namespace AppNotification

class Clock;
class HttpClient;
class MainQueue;
class SessionManager;
class SupabaseAuth;

struct AuthPhaseSignedOut {
    bool operator==(const AuthPhaseSignedOut&) const = default;
};
struct AuthPhaseCodeSent {
    std::string email;
    bool operator==(const AuthPhaseCodeSent&) const = default;
};
struct AuthPhaseSignedIn {
    std::string email; // may be empty
    bool operator==(const AuthPhaseSignedIn&) const = default;
};
using AuthPhase = std::variant<AuthPhaseSignedOut, AuthPhaseCodeSent, AuthPhaseSignedIn>;

// Whether the latency benchmark's run configuration asks for a password sign-in (the benchmark's
// own rule, read through this seam).
class LatencyBenchmarkConfigurationSource {
public:
    virtual ~LatencyBenchmarkConfigurationSource() = default;
    virtual bool isRequested(const std::map<std::string, std::string>& environment, bool debugBuild) const = 0;
};

// The longest message taken from a reply, in user-perceived characters; a longer one ends in "…".
inline constexpr std::size_t maxErrorMessageCharacters = 300;

// The message of a refusal's body as one line of plain text ending in a full stop: the JSON object's
// "msg", "message", "error_description" or "error" text, or a body that is one line of plain text and
// no JSON; empty when the body holds none. Bounded in time and memory whatever the bytes.
std::string replyMessage(std::string_view body);

// The error text the form shows: a refusal's message (replyMessage), else its status ("The server
// answered with status 502."); else the error's description ("transport error timedOut: …").
std::string humanize(const std::exception_ptr& error);

// Thread safety: main thread only (asserted); its network work runs on workers and comes back
// through the main queue, dropped once the store is gone.
class AuthStore : public std::enable_shared_from_this<AuthStore> {
public:
    struct Dependencies {
        SupabaseConfig config;
        std::shared_ptr<HttpClient> http;
        Clock* clock = nullptr; // required; outlives the store
        MainQueue* mainQueue = nullptr; // required; outlives the store
        std::shared_ptr<NotificationCenter> notifications;
        // Absent: "session.json" in the base folder, else in SupportDir::url().
        std::shared_ptr<SessionStore> sessionStore;
        std::optional<std::filesystem::path> baseURL;
    };

    // Builds the store on the main thread and restores the stored session.
    static std::shared_ptr<AuthStore> create(Dependencies dependencies);
    ~AuthStore();
    AuthStore(const AuthStore&) = delete;
    AuthStore& operator=(const AuthStore&) = delete;

    Observable<AuthPhase> phase{AuthPhaseSignedOut{}};
    Observable<std::optional<std::string>> lastError;
    Observable<bool> sendingCode{false};

    const SupabaseConfig& config() const { return config_; }
    const std::filesystem::path& sessionURL() const { return sessionURL_; }
    const std::shared_ptr<SessionManager>& sessionManager() const { return sessionManager_; }
    const std::shared_ptr<SupabaseAuth>& auth() const { return auth_; }

    void sendCode(const std::string& email);
    // Only in the code step; a second call while one verification runs is ignored.
    void verify(const std::string& code);
    void signOut();
    // The user changed what the form holds: an error about what it held before goes.
    void clearError();
    // The password sign-in of the latency benchmark: only in a debug build whose environment asks
    // for it, with SCRIVET_TEST_EMAIL and SCRIVET_TEST_PASSWORD, when not signed in.
    void autoSignInForLatencyBenchmarkIfRequested(const std::map<std::string, std::string>& environment,
                                                  bool debugBuild,
                                                  const LatencyBenchmarkConfigurationSource& benchmark);

    // Stops the store's network tasks and waits for them (the destructor does it too).
    void shutdown();

private:
    explicit AuthStore(Dependencies dependencies);
    void restore();
    // A failure as plain texts, made on the worker so that no exception object crosses threads.
    struct Failure {
        std::string human; // humanize()
        std::string kind;  // for the log: the error's kind, never its content
    };
    // Runs `work` on a worker, then `done` with its outcome on the main queue while the store lives.
    template <class T>
    void runThenOnMain(std::function<T(CancelToken)> work,
                       std::function<void(AuthStore&, std::optional<T>, std::optional<Failure>)> done);

    SupabaseConfig config_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::shared_ptr<NotificationCenter> notifications_;
    std::filesystem::path sessionURL_;
    std::shared_ptr<SessionStore> sessionStore_;
    std::shared_ptr<SupabaseAuth> auth_;
    std::shared_ptr<SessionManager> sessionManager_;
    bool verifying_ = false;
    SequenceChecker mainThread_;
    TaskScope tasks_{"auth-store"};
};

} // namespace scrivet
