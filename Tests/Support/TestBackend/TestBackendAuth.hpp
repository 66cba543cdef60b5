#pragma once
// The hosted backend's authentication on the test backend, stateful: "auth/v1/otp" records a code
// request, "auth/v1/verify" accepts the scripted code of an address, "auth/v1/token" signs in by
// password or spends a refresh token (each is single-use), "auth/v1/logout?scope=local" revokes an
// access token, "functions/v1/delete-account" removes the account. Access tokens are JWT-shaped
// (base64url header, payload with "sub" and "exp", signature). Refreshes can be refused with a
// scripted status, held at a gate, trickled byte by byte, or dropped.

#include "Support/TestBackend/TestBackend.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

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
    // Lifetime of the sessions handed out, in seconds.
    void setExpiresIn(double seconds);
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
