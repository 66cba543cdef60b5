#pragma once
// The process's one routing cache of the realtime route: the latest routing hint, which answers only
// for the account it belongs to, and the provider-degradation breaker, which counts the errors of the
// latest streamed take only. The epoch moves on with every wipe (sign-out, which also forgets the hint
// and the breaker) and with every new breaker session, so a session is the latest take's only: a late
// error of an earlier take of the same account and generation, or of a take begun before a wipe, is
// dropped.
//
// Thread safety: every member may be called from any thread. The hint and the breaker each have their
// own lock; no member holds both at once.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxProviderDegradation.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace scrivet {

class SonioxRoutingCache final : public MacSonioxRoutingCache {
public:
    struct BreakerState {
        std::optional<SonioxBreakerSession> live;
        std::uint64_t epoch = 0;
        SonioxProviderDegradation degradation;
    };

    void store(SonioxRoutingHint hint);
    std::optional<SonioxRoutingHint> hint(const std::string& account) const override;
    std::optional<BreakerSession> beginBreakerSession(const std::string& account,
                                                      const std::string& generation) override;
    // Counts the error only when `session` is still the live one (same account, generation and epoch).
    void recordProviderTerminal(SonioxProviderErrorType type, const SonioxBreakerSession& session, Date now);
    // The same for the wire name of the error type; a name that is no known type counts as `unknown`.
    void recordProviderTerminal(const std::string& providerErrorType, const BreakerSession& session,
                                Date now) override;
    bool providerDegraded(const std::string& account, const std::string& generation, Date now) const override;
    SonioxRouteDecision decide(const std::string& account, const std::string& generation, DurableTakePurpose purpose,
                               Date now) const;
    // The decision and the hint it was made with.
    std::pair<SonioxRouteDecision, std::optional<SonioxRoutingHint>>
    decideWithHint(const std::string& account, const std::string& generation, DurableTakePurpose purpose,
                   Date now) const;
    // Forgets the hint, the live session and the breaker's state; raises the epoch (wrapping).
    void wipe();

private:
    mutable std::mutex hintMutex_;
    std::optional<SonioxRoutingHint> hint_;
    mutable std::mutex breakerMutex_;
    BreakerState breaker_;
};

} // namespace scrivet
