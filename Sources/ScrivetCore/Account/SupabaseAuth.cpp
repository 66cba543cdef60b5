/*
 * Builds the authentication requests and turns their answers into sessions. Every call goes
 * through send, which adds the headers and makes any status outside 2xx an error; the calls that
 * yield a session pass through sessionCall, which parses the answer and hands it to sessionFrom
 * with the current time. Nothing is remembered between calls: a new session is only returned, and
 * keeping it is the caller's task. The configuration comes from the environment or the built-in
 * values, as a whole pair.
 */
#include "ScrivetCore/Account/SupabaseAuth.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/Url.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace scrivet {

namespace {

const Log authLog("Backend", "auth");

// Appends no segments, so the only question is whether the base can be read; the resulting URL is
// dropped.
bool isReadableBase(std::string_view url) { return Url::appendingPathSegments(url, {}).has_value(); }

// A JSON value as plain text: a string without quotes, anything else as JSON.
std::string plainText(const nlohmann::json& value) {
    // Asking a value of another type for a string would throw, so the number 42 becomes "42"
    // through dump instead.
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

} // namespace

// Gives both values or none, so that resolved() never pairs a URL from the environment with the
// built-in key.
std::optional<SupabaseConfig> SupabaseConfigs::fromSecrets(const SecretStore& secrets) {
    auto url = secrets.value("SUPABASE_URL");
    if (!url || url->empty() || !isReadableBase(*url)) return std::nullopt;
    auto key = secrets.value("SUPABASE_ANON_KEY");
    if (!key || key->empty()) return std::nullopt;
    return SupabaseConfig{*url, *key};
}

SupabaseConfig SupabaseConfigs::builtIn() {
    return SupabaseConfig{"https://velmora-backend.supabase.co",
                          "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
                          "eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InZlbG1vcmEtYmFja2VuZCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzAwMDAwMDAwfQ."
                          "c2lnbmF0dXJlLW9mLXRoZS1wdWJsaXNoYWJsZS1rZXk"};
}

SupabaseConfig BackendConfig::resolved() {
    SecretStore store;
    store.environment = SecretStore::processEnvironment();
    if (auto config = SupabaseConfigs::fromSecrets(store)) return *config;
    return SupabaseConfigs::builtIn();
}

SupabaseAuth::SupabaseAuth(SupabaseConfig config, std::shared_ptr<HttpClient> session, Clock& clock)
    : config_(std::move(config)), http_(std::move(session)), clock_(clock) {}

std::string SupabaseAuth::send(std::string_view path, const std::optional<nlohmann::json>& body,
                               const std::optional<std::string>& bearer, const CancelToken& token) const {
    // A base that cannot be read is never sent to.
    if (!isReadableBase(config_.url)) throw ScrivetError::network("invalid backend URL");
    HttpRequest request;
    request.method = "POST";
    // The paths have no leading slash, and some bring their own query, as in
    // "auth/v1/token?grant_type=password", so they are joined as text.
    request.url = config_.url + "/" + std::string(path);
    request.idleTimeout = std::chrono::seconds(60);
    request.maxBodyBytes = maximumAnswerBytes;
    request.headers.push_back({"apikey", config_.anonKey});
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"User-Agent", "Scrivet/0.1"});
    // Only signOut and deleteAccount act for a signed-in user and pass a bearer; the sign-in and
    // refresh calls go out with the "apikey" header alone.
    if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
    if (body) request.body = body->dump();
    HttpResponse response = http_->send(std::move(request), token);
    // The status survives even when the body is not valid UTF-8 and is replaced by an empty text;
    // callers such as deleteAccount decide by it.
    if (response.status < 200 || response.status > 299)
        throw ScrivetError::http(response.status, Text::isValidUTF8(response.body) ? response.body : std::string());
    return std::move(response.body);
}

AuthSession SupabaseAuth::sessionFrom(const nlohmann::json& answer, Date now) {
    const auto access = answer.find("access_token");
    const auto refresh = answer.find("refresh_token");
    if (access == answer.end() || !access->is_string() || refresh == answer.end() || !refresh->is_string()) {
        // When the answer has both fields, "error_description" wins over "msg"; with neither, the
        // message ends after the colon.
        std::string detail;
        if (auto it = answer.find("error_description"); it != answer.end()) detail = plainText(*it);
        else if (auto msg = answer.find("msg"); msg != answer.end()) detail = plainText(*msg);
        throw ScrivetError::decoding("missing tokens: " + detail);
    }
    double lifetime = 3600;
    // A text such as "7200" is not a number and leaves the default of 3600. A value of 1e12 is cut
    // to 1e9 seconds, about 31.7 years, and a negative one gives an expiry before `now`.
    if (auto it = answer.find("expires_in"); it != answer.end() && it->is_number()) {
        const double seconds = it->get<double>();
        // Bounded so that a hostile lifetime cannot overflow the date.
        if (std::isfinite(seconds)) lifetime = std::clamp(seconds, -1e9, 1e9);
    }
    AuthSession session;
    session.accessToken = access->get<std::string>();
    session.refreshToken = refresh->get<std::string>();
    // A missing or mistyped user is no failure: the fields keep their defaults and the session is
    // still returned. SessionManager hands out no token for an empty user id.
    if (auto user = answer.find("user"); user != answer.end() && user->is_object()) {
        if (auto id = user->find("id"); id != user->end() && id->is_string()) session.userId = id->get<std::string>();
        if (auto mail = user->find("email"); mail != user->end() && mail->is_string())
            session.email = mail->get<std::string>();
    }
    session.expiresAt = now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(lifetime));
    return session;
}

AuthSession SupabaseAuth::sessionCall(std::string_view path, const nlohmann::json& body, const CancelToken& token) const {
    const std::string bytes = send(path, body, std::nullopt, token);
    // With exceptions turned off, malformed text comes back as a discarded value, so the caller
    // gets a ScrivetError instead of the JSON library's own exception. Valid JSON that is no
    // object, such as an array, is refused the same way.
    nlohmann::json answer = nlohmann::json::parse(bytes, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) throw ScrivetError::decoding("auth response not JSON");
    // The clock is read after the answer has arrived, so the lifetime counts from then and not
    // from the start of the request.
    return sessionFrom(answer, clock_.now());
}

// The answer's body is dropped, and returning means only that the status was 2xx. The session
// comes later, from verifyCode with the same e-mail and the code.
void SupabaseAuth::requestCode(const std::string& email, CancelToken token) const {
    send("auth/v1/otp", nlohmann::json{{"email", email}, {"create_user", true}}, std::nullopt, token);
}

AuthSession SupabaseAuth::verifyCode(const std::string& email, const std::string& code, CancelToken token) const {
    return sessionCall("auth/v1/verify", nlohmann::json{{"type", "email"}, {"email", email}, {"token", code}}, token);
}

AuthSession SupabaseAuth::signInWithPassword(const std::string& email, const std::string& password,
                                             CancelToken token) const {
    return sessionCall("auth/v1/token?grant_type=password", nlohmann::json{{"email", email}, {"password", password}},
                       token);
}

// Only the refresh token of the old session is used. The result is built from the answer alone, so
// a user id or e-mail that the answer leaves out is not carried over.
AuthSession SupabaseAuth::refresh(const AuthSession& session, CancelToken token) const {
    return sessionCall("auth/v1/token?grant_type=refresh_token",
                       nlohmann::json{{"refresh_token", session.refreshToken}}, token);
}

void SupabaseAuth::signOut(const AuthSession& session, CancelToken token) const noexcept {
    // Both handlers are needed: an exception leaving a noexcept function would terminate the
    // process. A cancelled request ends here too, as a log line.
    try {
        send("auth/v1/logout?scope=local", std::nullopt, session.accessToken, token);
    } catch (const std::exception& error) {
        // The remote revocation is best effort; its failure never reaches the caller.
        authLog.info("sign-out revocation failed kind=" + std::string(dynamic_cast<const ScrivetError*>(&error)
                                                                          ? "http"
                                                                          : "transport"));
    } catch (...) {
        authLog.info("sign-out revocation failed kind=unknown");
    }
}

void SupabaseAuth::deleteAccount(const AuthSession& session, CancelToken token) const {
    try {
        send("functions/v1/delete-account", std::nullopt, session.accessToken, token);
    } catch (const ScrivetError& error) {
        // Only status 401 returns normally. Another status, such as 500, or a ScrivetError that is
        // not an HTTP one is rethrown unchanged, and transport errors pass this handler by.
        if (const auto* http = error.as<ScrivetError::Http>(); http && http->status == 401) return;
        throw;
    }
}

} // namespace scrivet
