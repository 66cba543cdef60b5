#pragma once
// The realtime speech service's error types and their wire names (read from its error frames, sent
// with a claim of the batch route).

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

enum class SonioxProviderErrorType {
    invalidRequest,
    modelNotAvailable,
    unauthenticated,
    tempApiKeySessionExpired,
    maxDurationReached,
    organizationBalanceExhausted,
    organizationMonthlyBudgetExhausted,
    projectMonthlyBudgetExhausted,
    requestTimeout,
    limitExceeded,
    internalError,
    serviceUnavailable,
    unknown,
};

namespace SonioxProviderErrorTypes {
extern const std::array<SonioxProviderErrorType, 13> allCases;
std::string_view rawValue(SonioxProviderErrorType type);
// Exact wire name, else nothing.
std::optional<SonioxProviderErrorType> fromRawValue(std::string_view raw);
bool isCapacityExhaustion(SonioxProviderErrorType type);
// Trimmed wire name: absent or blank gives nothing, an unknown name gives `unknown`.
std::optional<SonioxProviderErrorType> classify(const std::optional<std::string>& wire);
} // namespace SonioxProviderErrorTypes

} // namespace scrivet
