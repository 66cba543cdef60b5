/*
 * Converts take purposes to raw strings and back; the reverse lookup runs the forward one over the
 * listed purposes, so both directions share one spelling.
 */
#include "ScrivetCore/Model/DurableTakePurpose.hpp"

namespace scrivet {

std::string_view toRaw(DurableTakePurpose purpose) {
    switch (purpose) {
    case DurableTakePurpose::normal: return "normal";
    case DurableTakePurpose::slate: return "slate";
    case DurableTakePurpose::command: return "command";
    case DurableTakePurpose::onboarding: return "onboarding";
    }
    // Reached only by a value outside the enumerators, such as a bad cast.
    return "normal";
}

template <> std::optional<DurableTakePurpose> fromRaw<DurableTakePurpose>(std::string_view raw) {
    for (auto purpose : allDurableTakePurposes)
        if (toRaw(purpose) == raw) return purpose;
    return std::nullopt;
}

bool survivesRelaunch(DurableTakePurpose purpose) {
    return purpose == DurableTakePurpose::normal || purpose == DurableTakePurpose::slate;
}

} // namespace scrivet
