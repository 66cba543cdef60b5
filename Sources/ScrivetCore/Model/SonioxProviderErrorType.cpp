/*
 * Converts provider error types to and from their wire names and sorts out which of them mean
 * exhausted capacity. The name table and the case list run in parallel, and both follow the order
 * of the enum. Incoming text normally passes through classify, which trims it before the exact
 * lookup.
 */
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {
// The position is the enum value: rawValue indexes by it, and fromRawValue uses a match's index in
// allCases. A new type must be inserted at the same place in the enum and both lists.
constexpr std::array<std::string_view, 13> wireNames = {
    "invalid_request",
    "model_not_available",
    "unauthenticated",
    "temp_api_key_session_expired",
    "max_duration_reached",
    "organization_balance_exhausted",
    "organization_monthly_budget_exhausted",
    "project_monthly_budget_exhausted",
    "request_timeout",
    "limit_exceeded",
    "internal_error",
    "service_unavailable",
    "unknown",
};
} // namespace

const std::array<SonioxProviderErrorType, 13> SonioxProviderErrorTypes::allCases = {
    SonioxProviderErrorType::invalidRequest,
    SonioxProviderErrorType::modelNotAvailable,
    SonioxProviderErrorType::unauthenticated,
    SonioxProviderErrorType::tempApiKeySessionExpired,
    SonioxProviderErrorType::maxDurationReached,
    SonioxProviderErrorType::organizationBalanceExhausted,
    SonioxProviderErrorType::organizationMonthlyBudgetExhausted,
    SonioxProviderErrorType::projectMonthlyBudgetExhausted,
    SonioxProviderErrorType::requestTimeout,
    SonioxProviderErrorType::limitExceeded,
    SonioxProviderErrorType::internalError,
    SonioxProviderErrorType::serviceUnavailable,
    SonioxProviderErrorType::unknown,
};

std::string_view SonioxProviderErrorTypes::rawValue(SonioxProviderErrorType type) {
    return wireNames[static_cast<std::size_t>(type)];
}

std::optional<SonioxProviderErrorType> SonioxProviderErrorTypes::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < wireNames.size(); ++i) {
        if (wireNames[i] == raw) return allCases[i];
    }
    return std::nullopt;
}

// Covers only the balance and budget errors; limitExceeded does not count.
bool SonioxProviderErrorTypes::isCapacityExhaustion(SonioxProviderErrorType type) {
    return type == SonioxProviderErrorType::organizationBalanceExhausted ||
           type == SonioxProviderErrorType::organizationMonthlyBudgetExhausted ||
           type == SonioxProviderErrorType::projectMonthlyBudgetExhausted;
}

// Keeps "no error given" apart from "an error we have no name for": "  " gives nothing, "
// limit_exceeded " gives limitExceeded, and "Limit_Exceeded" gives unknown because the lookup is
// case-sensitive.
std::optional<SonioxProviderErrorType> SonioxProviderErrorTypes::classify(const std::optional<std::string>& wire) {
    if (!wire) return std::nullopt;
    const std::string_view rest = Text::trimmedView(*wire);
    if (rest.empty()) return std::nullopt;
    return fromRawValue(rest).value_or(SonioxProviderErrorType::unknown);
}

} // namespace scrivet
