/*
 * Maps what is known about an interrupted take to the next step, using only the arguments.
 * preClaim judges the checkpoint, attemptedPath picks an order by whether a floor text exists, and
 * the two resolution functions turn a backend answer into an action, parking on an absent or
 * unrecognised one. deliveryText then selects among the stored texts, and the name tables at the
 * end convert the enums to and from strings.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace Gate = SonioxRecoveryGate;

// A corrupt checkpoint overrides the other two inputs, so neither a recorded fallback nor a
// missing attempt can then lead to a replay without asking.
Gate::Decision Gate::preClaim(bool attempted, std::optional<SonioxTerminalDisposition> terminal, bool corrupt) {
    if (corrupt) return Decision::claimFirst;
    if (!terminal) return attempted ? Decision::claimFirst : Decision::replay;
    switch (*terminal) {
    case SonioxTerminalDisposition::fellBackToGroq:
    case SonioxTerminalDisposition::routedToGroqBatch: return Decision::replay;
    case SonioxTerminalDisposition::userCancelled: return Decision::park;
    // Also catches any disposition added to the enum later, which then asks the backend first.
    default: return Decision::claimFirst;
    }
}

Gate::AttemptedPath Gate::attemptedPath(bool hasFloorSidecar) {
    return hasFloorSidecar ? AttemptedPath::completeFirst : AttemptedPath::claimFirst;
}

// An answer of "completed" without a local text parks: there is nothing to deliver, yet the
// backend counts the take as done, so it is not replayed.
Gate::Resolution Gate::claimResolution(const std::optional<std::string>& answer, bool hasSidecar) {
    if (!answer) return Resolution::park;
    if (*answer == "groq_fallback_claimed" || *answer == "missing") return Resolution::replay;
    if (*answer == "completed") return hasSidecar ? Resolution::deliverSidecar : Resolution::park;
    if (*answer == "soniox_result_pending") return hasSidecar ? Resolution::reResolveThenDeliver : Resolution::park;
    return Resolution::park;
}

// Takes no sidecar flag because this path is chosen only when a usable floor text exists. Unlike
// in claimResolution, "soniox_result_pending" parks here.
Gate::Resolution Gate::completeFirstResolution(const std::optional<std::string>& answer) {
    if (!answer) return Resolution::park;
    if (*answer == "completed") return Resolution::deliverSidecar;
    if (*answer == "groq_fallback_claimed" || *answer == "missing") return Resolution::replay;
    return Resolution::park;
}

bool Gate::isUsableSidecarText(const std::optional<std::string>& text) { return text && !Text::isBlank(*text); }

std::optional<std::string> Gate::deliveryText(const std::optional<std::string>& floor,
                                              const std::optional<std::string>& contextual,
                                              const std::optional<std::string>& serverFingerprint,
                                              const std::optional<std::string>& checkpointSidecar) {
    const bool hasFloor = isUsableSidecarText(floor);
    const bool hasContextual = isUsableSidecarText(contextual);
    // A server fingerprint is binding: only a text whose hash equals it is returned, and if
    // neither matches the result is empty even when both texts are usable.
    if (serverFingerprint) {
        if (hasContextual && SonioxFingerprint::hex(*contextual) == *serverFingerprint) return contextual;
        if (hasFloor && SonioxFingerprint::hex(*floor) == *serverFingerprint) return floor;
        return std::nullopt;
    }
    // Without a fingerprint, the contextual text wins only if the checkpoint names it; otherwise
    // the floor comes first and the contextual text serves when the floor is blank.
    if (checkpointSidecar == SonioxSidecarName::contextual && hasContextual) return contextual;
    if (hasFloor) return floor;
    if (hasContextual) return contextual;
    return std::nullopt;
}

// Two or more selected languages are ambiguous and give "en", as none does. A detected language is
// returned even if it was not selected.
std::string Gate::effectiveLanguage(const std::optional<std::string>& detected, const std::vector<std::string>& selected) {
    if (detected) return *detected;
    if (selected.size() == 1) return selected.front();
    return "en";
}

namespace {
// The order must match the enumerators, since toRaw indexes by enum value and lookup casts the
// index back: claimFirst is 1, hence "claim_first". An enumerator added without its name would
// index past the end.
constexpr std::array<std::string_view, 3> decisionNames = {"replay", "claim_first", "park"};
constexpr std::array<std::string_view, 4> resolutionNames = {"replay", "deliver_sidecar", "re_resolve_then_deliver", "park"};
constexpr std::array<std::string_view, 2> pathNames = {"complete_first", "claim_first"};

template <class E, std::size_t N> std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return E(i);
    return std::nullopt;
}
} // namespace

std::string_view toRaw(Gate::Decision value) { return decisionNames[std::size_t(value)]; }
std::string_view toRaw(Gate::Resolution value) { return resolutionNames[std::size_t(value)]; }
std::string_view toRaw(Gate::AttemptedPath value) { return pathNames[std::size_t(value)]; }
template <> std::optional<Gate::Decision> fromRaw<Gate::Decision>(std::string_view raw) {
    return lookup<Gate::Decision>(decisionNames, raw);
}
template <> std::optional<Gate::Resolution> fromRaw<Gate::Resolution>(std::string_view raw) {
    return lookup<Gate::Resolution>(resolutionNames, raw);
}
template <> std::optional<Gate::AttemptedPath> fromRaw<Gate::AttemptedPath>(std::string_view raw) {
    return lookup<Gate::AttemptedPath>(pathNames, raw);
}

} // namespace scrivet
