#pragma once
// The signed-in account session: tokens, owner and expiry. It is the content of "session.json".

#include "ScrivetCore/Support/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>

namespace scrivet {

struct AuthSession {
    std::string accessToken;
    std::string refreshToken;
    std::string userId; // empty when the server's answer carried no user object
    std::string email;  // may be empty
    Date expiresAt;

    // A session needs a refresh from this long before it expires.
    static constexpr std::chrono::seconds refreshMargin{60};

    // True at or after expiresAt minus 60 seconds.
    bool isExpired(Date now) const { return now >= expiresAt - refreshMargin; }

    bool operator==(const AuthSession&) const = default;
};

// The file form: the five keys, "expiresAt" in ISO-8601 UTC with whole seconds. Reading requires
// all five with these types; other keys are ignored; a failure throws ScrivetError decoding.
void to_json(nlohmann::json& json, const AuthSession& session);
void from_json(const nlohmann::json& json, AuthSession& session);

} // namespace scrivet
