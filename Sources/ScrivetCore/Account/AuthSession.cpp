/*
 * Turns a session into its JSON object and back; both directions use the same five keys, so what
 * one writes the other can read.
 */
#include "ScrivetCore/Account/AuthSession.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

void to_json(nlohmann::json& json, const AuthSession& session) {
    json = nlohmann::json{{"accessToken", session.accessToken},
                          {"refreshToken", session.refreshToken},
                          {"userId", session.userId},
                          {"email", session.email},
                          {"expiresAt", Iso8601::format(session.expiresAt)}};
}

void from_json(const nlohmann::json& json, AuthSession& session) {
    JsonField::requireObject(json, "session");
    // Fields go into a local first and are moved over at the end, so a missing or mistyped one
    // throws and leaves the caller's session untouched.
    AuthSession read;
    read.accessToken = JsonField::string(json, "accessToken");
    read.refreshToken = JsonField::string(json, "refreshToken");
    read.userId = JsonField::string(json, "userId");
    read.email = JsonField::string(json, "email");
    read.expiresAt = JsonField::date(json, "expiresAt");
    session = std::move(read);
}

} // namespace scrivet
