/*
 * Holds the latest hint and the breaker state, and combines them into a route decision. A take
 * begins a breaker session and hands it back with each provider error, which counts only while
 * that session is the live one. Decisions read copies of the hint and the breaker's verdict, so
 * the gate itself runs with no lock held.
 */
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxRoutingGate.hpp"

namespace scrivet {

void SonioxRoutingCache::store(SonioxRoutingHint hint) {
    std::lock_guard guard(hintMutex_);
    hint_ = std::move(hint);
}

std::optional<SonioxRoutingHint> SonioxRoutingCache::hint(const std::string& account) const {
    if (account.empty()) return std::nullopt;
    std::lock_guard guard(hintMutex_);
    if (!hint_ || hint_->accountID != account) return std::nullopt;
    return hint_;
}

// The returned session and the live one carry the same epoch, which is what later lets the take's
// errors match. Beginning a session leaves the recorded degradation as it is.
std::optional<MacSonioxRoutingCache::BreakerSession> SonioxRoutingCache::beginBreakerSession(
    const std::string& account, const std::string& generation) {
    if (account.empty() || generation.empty()) return std::nullopt;
    std::lock_guard guard(breakerMutex_);
    breaker_.epoch += 1; // two takes of one account and generation still get sessions of their own
    breaker_.live = SonioxBreakerSession{account, generation, breaker_.epoch};
    return BreakerSession{account, generation, breaker_.epoch};
}

void SonioxRoutingCache::recordProviderTerminal(SonioxProviderErrorType type, const SonioxBreakerSession& session,
                                                Date now) {
    std::lock_guard guard(breakerMutex_);
    if (!breaker_.live || *breaker_.live != session) return;
    breaker_.degradation.record(type, session.account, session.generation, now);
}

// Takes no lock itself: the overload it calls locks breakerMutex_, which is not recursive.
void SonioxRoutingCache::recordProviderTerminal(const std::string& providerErrorType, const BreakerSession& session,
                                                Date now) {
    const auto type = SonioxProviderErrorTypes::fromRawValue(providerErrorType).value_or(SonioxProviderErrorType::unknown);
    recordProviderTerminal(type, SonioxBreakerSession{session.account, session.generation, session.epoch}, now);
}

bool SonioxRoutingCache::providerDegraded(const std::string& account, const std::string& generation, Date now) const {
    std::lock_guard guard(breakerMutex_);
    return breaker_.degradation.isOpen(account, generation, now);
}

SonioxRouteDecision SonioxRoutingCache::decide(const std::string& account, const std::string& generation,
                                               DurableTakePurpose purpose, Date now) const {
    return decideWithHint(account, generation, purpose, now).first;
}

// The two reads are separate, so a store() or wipe() may fall between them. The hint returned is
// still the very copy the decision was made with.
std::pair<SonioxRouteDecision, std::optional<SonioxRoutingHint>>
SonioxRoutingCache::decideWithHint(const std::string& account, const std::string& generation,
                                   DurableTakePurpose purpose, Date now) const {
    auto cached = hint(account); // the hint lock is released before the breaker's is taken
    const bool degraded = providerDegraded(account, generation, now);
    auto decision = SonioxRoutingGate::decide(cached, account, purpose, now, degraded);
    return {std::move(decision), std::move(cached)};
}

void SonioxRoutingCache::wipe() {
    {
        std::lock_guard guard(hintMutex_);
        hint_.reset();
    }
    std::lock_guard guard(breakerMutex_);
    breaker_.live.reset();
    // The epoch moves on instead of restarting: a take with epoch 1, a wipe to 2 and a new take
    // with 3 leave the first take's late errors unmatched. Restarting at 0 would give the new take
    // epoch 1 again.
    breaker_.epoch += 1; // unsigned: wraps
    breaker_.degradation.wipe();
}

} // namespace scrivet
