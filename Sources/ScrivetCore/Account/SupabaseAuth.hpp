#pragma once
// The backend configuration rule and the stateless client of the authentication API: e-mail code,
// verification, password sign-in, refresh, revocation and account deletion. Each call makes exactly
// one HTTP request, with no retry.

#include "ScrivetCore/Account/AuthSession.hpp"
#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class Clock;
class HttpClient;
struct SecretStore;

namespace SupabaseConfigs {
// "SUPABASE_URL" and "SUPABASE_ANON_KEY" from the store; nothing unless both are there and the URL
// is an absolute URL that can be read.
std::optional<SupabaseConfig> fromSecrets(const SecretStore& secrets);
// The configuration compiled into the application.
SupabaseConfig builtIn();
} // namespace SupabaseConfigs

namespace BackendConfig {
// The process environment's override (both variables set and not empty, no ".env" file), else the
// built-in configuration.
SupabaseConfig resolved();
} // namespace BackendConfig

// Thread safety: immutable; any number of calls from any threads at once.
class SupabaseAuth {
public:
    SupabaseAuth(SupabaseConfig config, std::shared_ptr<HttpClient> session, Clock& clock);

    const SupabaseConfig& config() const { return config_; }

    // Failures: the transport's error unchanged (TransportError, CancellationError),
    // ScrivetError http(status, body) outside 2xx, decoding for an answer that is no session.
    void requestCode(const std::string& email, CancelToken token = {}) const;
    AuthSession verifyCode(const std::string& email, const std::string& code, CancelToken token = {}) const;
    AuthSession signInWithPassword(const std::string& email, const std::string& password, CancelToken token = {}) const;
    AuthSession refresh(const AuthSession& session, CancelToken token = {}) const;
    // Never fails.
    void signOut(const AuthSession& session, CancelToken token = {}) const noexcept;
    // HTTP 401 counts as success.
    void deleteAccount(const AuthSession& session, CancelToken token = {}) const;

    // The session of a token answer: "access_token" and "refresh_token" strings required (else
    // decoding "missing tokens: " and the answer's "error_description" or "msg"); "expires_in"
    // seconds, 3600 when absent or not a number; "user" "id" and "email" when strings.
    static AuthSession sessionFrom(const nlohmann::json& answer, Date now);

    // The largest answer read from the authentication API.
    static constexpr std::size_t maximumAnswerBytes = 1024 * 1024;

private:
    std::string send(std::string_view path, const std::optional<nlohmann::json>& body,
                     const std::optional<std::string>& bearer, const CancelToken& token) const;
    AuthSession sessionCall(std::string_view path, const nlohmann::json& body, const CancelToken& token) const;

    SupabaseConfig config_;
    std::shared_ptr<HttpClient> http_;
    Clock& clock_;
};

} // namespace scrivet
