/*
 * Keeps one routing hint in memory behind a lock and hands it out only to the account it names,
 * while the breaker side reports no degradation and records nothing.
 */
#include "ScrivetMac/Sync/SonioxRoutingMemoryCache.hpp"

namespace scrivet {

std::optional<SonioxRoutingHint> SonioxRoutingMemoryCache::hint(const std::string& account) const {
    std::lock_guard guard(mutex_);
    // An empty account gets no answer even if the stored hint's own accountID is empty.
    if (!hint_ || account.empty() || hint_->accountID != account) return std::nullopt;
    return hint_;
}

bool SonioxRoutingMemoryCache::providerDegraded(const std::string&, const std::string&, Date) const { return false; }

std::optional<MacSonioxRoutingCache::BreakerSession> SonioxRoutingMemoryCache::beginBreakerSession(
    const std::string& account, const std::string& generation) {
    if (account.empty() || generation.empty()) return std::nullopt;
    // The epoch is atomic, so no lock is needed; refused calls use up no number, and the first
    // session gets 1.
    return BreakerSession{account, generation, ++epoch_};
}

void SonioxRoutingMemoryCache::recordProviderTerminal(const std::string&, const BreakerSession&, Date) {}

void SonioxRoutingMemoryCache::store(SonioxRoutingHint hint) {
    std::lock_guard guard(mutex_);
    hint_ = std::move(hint);
}

void SonioxRoutingMemoryCache::wipe() {
    std::lock_guard guard(mutex_);
    hint_.reset();
}

} // namespace scrivet
