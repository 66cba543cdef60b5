#pragma once
// The process's routing cache until the realtime route's own arrives: the latest routing hint, which
// answers only for the account it belongs to, and a provider breaker that never opens (every account
// reads as not degraded, and provider errors are not counted).
//
// Thread safety: every member may be called from any thread (one lock guards the hint).

#include "ScrivetMac/Controller/TakeServices.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace scrivet {

class SonioxRoutingMemoryCache final : public MacSonioxRoutingCache {
public:
    std::optional<SonioxRoutingHint> hint(const std::string& account) const override;
    bool providerDegraded(const std::string& account, const std::string& generation, Date now) const override;
    std::optional<BreakerSession> beginBreakerSession(const std::string& account,
                                                      const std::string& generation) override;
    void recordProviderTerminal(const std::string& providerErrorType, const BreakerSession& session,
                                Date now) override;

    // Replaces the hint.
    void store(SonioxRoutingHint hint);
    // Forgets the hint (sign-out).
    void wipe();

private:
    mutable std::mutex mutex_;
    std::optional<SonioxRoutingHint> hint_;
    std::atomic<std::uint64_t> epoch_{0};
};

} // namespace scrivet
