#pragma once
// The degradation breaker: after the realtime service reports its account's balance or budget as
// exhausted, realtime attempts stop for 300, 900 and then 1800 s; a trip more than an hour after the
// previous one starts again at the first step. One account and session generation own it at a time.
//
// A plain value: its owner holds it under a lock.

#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The least interval between two routing-hint refreshes that do not bypass the floor.
inline constexpr std::chrono::seconds sonioxRearmMinInterval{30};

// The owner under which one take's provider errors may be counted.
struct SonioxBreakerSession {
    std::string account;
    std::string generation;
    std::uint64_t epoch = 0;
    bool operator==(const SonioxBreakerSession&) const = default;
};

struct SonioxProviderDegradation {
    static constexpr std::array<std::int64_t, 3> ladderSeconds = {300, 900, 1800};
    static constexpr std::int64_t levelDecaySeconds = 3600;

    std::string account;
    std::string generation;
    std::int64_t level = 0;
    std::optional<Date> trippedAt;
    std::optional<Date> openUntil;

    // Counts only capacity-exhaustion errors for a non-empty account and generation; another owner
    // takes the breaker over only once it is closed.
    void record(SonioxProviderErrorType type, std::string_view account, std::string_view generation, Date now);
    bool isOpen(std::string_view account, std::string_view generation, Date now) const;
    void wipe() { *this = SonioxProviderDegradation{}; }

    bool operator==(const SonioxProviderDegradation&) const = default;
};

} // namespace scrivet
