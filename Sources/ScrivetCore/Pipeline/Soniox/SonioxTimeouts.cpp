#include "ScrivetCore/Pipeline/Soniox/SonioxTimeouts.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Groq/CleanupPrompt.hpp"
#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

double SonioxTimeoutPolicy::seconds(Phase phase) {
    switch (phase) {
    case Phase::admission: return admissionSeconds;
    case Phase::connecting: return connectSeconds;
    case Phase::configuring: return configAcceptSeconds;
    case Phase::draining: return eosFinishedSeconds;
    }
    return admissionSeconds;
}

SonioxFailure SonioxTimeoutPolicy::failure(Phase phase) {
    switch (phase) {
    case Phase::admission: return SonioxFailure::admissionUnavailable;
    case Phase::connecting: return SonioxFailure::connectFailed;
    case Phase::configuring: return SonioxFailure::configRejected;
    case Phase::draining: return SonioxFailure::eosTimeout;
    }
    return SonioxFailure::admissionUnavailable;
}

double SonioxSessionDeadline::deadlineSeconds(double maxSessionDuration) {
    // NaN counts as "no maximum given", like a value that is not greater than 0.
    if (!(maxSessionDuration > 0)) return watchdogStopSeconds + 60;
    return std::max(maxSessionDuration - providerMarginSeconds, watchdogStopSeconds + 1);
}

bool SonioxTakeEligibility::sonioxEligible(DurableTakePurpose purpose) {
    return purpose == DurableTakePurpose::normal || purpose == DurableTakePurpose::slate;
}

SonioxCompletionRoute SonioxCompletionRouter::route(std::string_view raw, const UserDictionary& dict,
                                                    const DictionaryApplier& applier, bool enhanceEnabled,
                                                    std::string_view effectiveLanguage, Date now) {
    if (!enhanceEnabled) return SonioxCompletionRoute::completeFirst;
    // A short English take that clean-up would skip and that has no dictionary hints reports first.
    // The hints are pure, so they are computed only when they can change the answer.
    if (DictationLanguages::isEnglishLang(effectiveLanguage) && CleanupPrompt::shouldSkipLLM(raw) &&
        applier.candidateHints(raw, dict, now).empty()) {
        return SonioxCompletionRoute::completeFirst;
    }
    return Text::graphemeCount(raw) > 4800 ? SonioxCompletionRoute::completeFirst : SonioxCompletionRoute::enhancePiggyback;
}

} // namespace scrivet
