/*
 * Moves a breaker up a three-step ladder on capacity errors and tells whether it is still open for
 * an owner. record stores the owner, level and deadline that isOpen compares with the caller's
 * time. Nothing is reset when the deadline passes, so the next trip can continue from the old
 * level.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxProviderDegradation.hpp"

#include <algorithm>

namespace scrivet {

void SonioxProviderDegradation::record(SonioxProviderErrorType type, std::string_view forAccount,
                                       std::string_view forGeneration, Date now) {
    if (!SonioxProviderErrorTypes::isCapacityExhaustion(type)) return;
    if (forAccount.empty() || forGeneration.empty()) return;
    if (forAccount != account || forGeneration != generation) {
        if (openUntil && now < *openUntil) return;
        account = std::string(forAccount);
        generation = std::string(forGeneration);
        level = 0;
        trippedAt.reset();
        openUntil.reset();
    }
    // Errors while open count too: trips at 0 s and 100 s give 300 s, then 900 s, so the breaker
    // stays open until 1000 s.
    if (trippedAt && now - *trippedAt > std::chrono::seconds(levelDecaySeconds)) level = 0;
    level = std::min<std::int64_t>(level + 1, 3);
    trippedAt = now;
    openUntil = now + std::chrono::seconds(ladderSeconds[std::size_t(level - 1)]);
}

bool SonioxProviderDegradation::isOpen(std::string_view forAccount, std::string_view forGeneration, Date now) const {
    if (forAccount.empty() || forGeneration.empty()) return false;
    if (forAccount != account || forGeneration != generation) return false;
    return openUntil && now < *openUntil;
}

} // namespace scrivet
