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
};

} // namespace scrivet
