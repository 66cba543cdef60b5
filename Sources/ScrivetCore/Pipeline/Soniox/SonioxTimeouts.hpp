#pragma once
// The fixed policies of a realtime take: phase time limits, the timer epoch, the session deadline,
// and how an accepted transcript reports its completion to the backend.

#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <string_view>

namespace scrivet {

class DictionaryApplier;
class UserDictionary;

namespace SonioxTimeoutPolicy {
inline constexpr double admissionSeconds = 5;
inline constexpr double connectSeconds = 3;
inline constexpr double configAcceptSeconds = 10;
inline constexpr double eosFinishedSeconds = 15;
inline constexpr double eosFinishedWatchdogSeconds = 5;

enum class Phase { admission, connecting, configuring, draining };
double seconds(Phase phase);
SonioxFailure failure(Phase phase);
} // namespace SonioxTimeoutPolicy

// A timer remembers the epoch it was armed with and acts only while it is still current.
struct SonioxTimerEpoch {
    std::int64_t current = 0;
    std::int64_t advance() { return ++current; }
    bool isCurrent(std::int64_t remembered) const { return remembered == current; }
    bool operator==(const SonioxTimerEpoch&) const = default;
};

namespace SonioxSessionDeadline {
inline constexpr double providerMarginSeconds = 30;
inline constexpr double watchdogStopSeconds = 1200;
// 1260 without a provider maximum, else the maximum less the margin but at least 1201.
double deadlineSeconds(double maxSessionDuration);
} // namespace SonioxSessionDeadline

namespace SonioxTakeEligibility {
// The realtime route is open to normal and slate takes only.
bool sonioxEligible(DurableTakePurpose purpose);
} // namespace SonioxTakeEligibility

enum class SonioxCompletionRoute { enhancePiggyback, completeFirst };

namespace SonioxCompletionRouter {
// The completion rides on the clean-up request whenever clean-up will run on the text; `now` dates
// the dictionary's hints.
SonioxCompletionRoute route(std::string_view raw, const UserDictionary& dict, const DictionaryApplier& applier,
                            bool enhanceEnabled, std::string_view effectiveLanguage, Date now);
} // namespace SonioxCompletionRouter

} // namespace scrivet
