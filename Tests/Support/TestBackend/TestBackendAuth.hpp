#pragma once
// The hosted backend's authentication on the test backend, stateful: "auth/v1/otp" records a code
// request, "auth/v1/verify" accepts the scripted code of an address, "auth/v1/token" signs in by
// password or spends a refresh token (each is single-use), "auth/v1/logout?scope=local" revokes an
// access token, "functions/v1/delete-account" removes the account. Access tokens are JWT-shaped
// (base64url header, payload with "sub" and "exp", signature). Refreshes can be refused with a
// scripted status, held at a gate, trickled byte by byte, or dropped.

#include "Support/TestBackend/TestBackend.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

// A text member of a client's JSON value; empty when it is no object, or the member is absent or
// not text (clients' bodies are read unchecked).
std::string jsonText(const nlohmann::json& object, const char* key);

// Base64url without padding (RFC 4648 section 5), and its reader (nothing for bad input).
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);
// A JWT-shaped token whose payload is `payloadJson`.
std::string jwtShapedToken(std::string_view payloadJson, std::string_view signature = "test-signature");

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestAuthBackend {
public:
    explicit TestAuthBackend(TestBackend& backend);

    std::string baseURL() const;

    // An account; its id is "user-<n>" unless given.
    std::string addUser(std::string email, std::string password = {}, std::optional<std::string> id = {});
    // The code that "verify" accepts for `email` (any number of times until changed).
    void scriptCode(std::string email, std::string code);
    // The stand-in's sign-in: from now on a code request for any well-formed address (at most 254
    // bytes of UTF-8, no blank or control character, one "@" between two non-empty parts) makes its
    // account when it is new, with an id derived from the address (the same address is always the
    // same user), and gives it a fresh random 6-digit code, which `onCode` hears; "verify" accepts
    // that code once. A request for any other address is refused with 400.
    void issueCodes(std::function<void(const std::string& email, const std::string& code)> onCode);
    // The code issued to `email` and not used yet.
    std::optional<std::string> pendingCode(std::string_view email) const;
    // Lifetime of the sessions handed out, in seconds.
    void setExpiresIn(double seconds);
    // Every access token handed out so far is refused from now on, as after its expiry; the refresh
    // tokens stay good.
    void expireAccessTokens();
    // The next refreshes answer these statuses in turn (200 means: serve normally); when a gate is
    // given, each refresh waits for it first.
    void scriptRefreshes(std::vector<int> statuses);
    void holdRefreshes(std::optional<Gate> gate);
    // When given, every byte of each refresh answer (its head included) goes out alone, with this
    // pause before the next: a server that keeps sending and never finishes in time.
    void trickleRefreshes(std::optional<Millis> pause);

    // The user id an access token stands for, while it is valid.
    std::optional<std::string> userForAccessToken(std::string_view token) const;
    // "Authorization: Bearer <token>" of a request, resolved.
    std::optional<std::string> userForRequest(const RecordedRequest& request) const;
    // userForRequest as a function that stays valid after this object is gone (for other routes).
    std::function<std::optional<std::string>(const RecordedRequest&)> resolver() const;

    int refreshCount() const;
    int codeRequestCount() const;
    bool accountExists(std::string_view userId) const;

    struct State;

private:
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
