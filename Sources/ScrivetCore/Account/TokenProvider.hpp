#pragma once
// The backend's configuration and the source of the account's bearer token.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <string>

namespace scrivet {

struct SupabaseConfig {
    std::string url;     // the base URL; "functions/v1/<name>" is appended
    std::string anonKey; // sent as "apikey"
    bool operator==(const SupabaseConfig&) const = default;
};

// Thread safety: conformers are used from any thread.
class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    // A valid token, refreshed first when about to expire. Errors reach the caller unchanged; a wait
    // for a refresh ends with CancellationError once `token` stops.
    virtual std::string accessToken(const CancelToken& token = {}) = 0;
    // A token after a forced refresh, asked once after the backend rejected one.
    virtual std::string refreshedToken(const CancelToken& token = {}) { return accessToken(token); }

    // What to send instead of `refused`, a token the backend answered with 401: the current token when
    // a refresh has already replaced it, else a forced refresh's. A refresh the backend refuses ends
    // the session (the source's own rule) and reaches the caller as the source's error. Sources with
    // a shared refresh override it to decide and join under one lock, so that requests refused
    // together cause one refresh.
    virtual std::string replacing(const std::string& refused, const CancelToken& token = {}) {
        std::string current = accessToken(token);
        if (current != refused) return current;
        return refreshedToken(token);
    }
};

} // namespace scrivet
