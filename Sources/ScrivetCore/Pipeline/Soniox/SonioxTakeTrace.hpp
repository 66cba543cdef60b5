#pragma once
// The one summary log line of a realtime take: which route delivered it, how long admission and
// delivery took, why it fell back or skipped, what a contextual second pass did, and how many
// context terms the first stream carried and landed.

#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Why a contextual second pass kept the reference transcript.
enum class SonioxBackfillAbandonReason {
    emptyPlan,
    issuanceCompleted,
    issuanceDeclined,
    connectFailed,
    connectTimeout,
    streamError,
    finishTimeout,
    safetyRejected,
    userCancelled,
};
inline constexpr std::array<SonioxBackfillAbandonReason, 9> allSonioxBackfillAbandonReasons = {
    SonioxBackfillAbandonReason::emptyPlan,       SonioxBackfillAbandonReason::issuanceCompleted,
    SonioxBackfillAbandonReason::issuanceDeclined, SonioxBackfillAbandonReason::connectFailed,
    SonioxBackfillAbandonReason::connectTimeout,  SonioxBackfillAbandonReason::streamError,
    SonioxBackfillAbandonReason::finishTimeout,   SonioxBackfillAbandonReason::safetyRejected,
    SonioxBackfillAbandonReason::userCancelled};
std::string_view toRaw(SonioxBackfillAbandonReason value);
template <> std::optional<SonioxBackfillAbandonReason> fromRaw<SonioxBackfillAbandonReason>(std::string_view raw);

struct SonioxTakeTrace {
    enum class Route { sonioxRealtime, groqFallback, groqOnly, cancelled };
    static constexpr std::string_view tier = "sonioxContextFree";
    static constexpr std::string_view contextualTier = "sonioxContextual";

    Route route = Route::cancelled;
    std::optional<std::int64_t> admissionMs;
    std::optional<std::int64_t> stopToDeliveredMs;
    std::optional<SonioxFailure> fallbackReason;
    std::optional<SonioxSkipReason> skipReason;
    bool backfillFired = false;
    std::optional<std::int64_t> backfillAdoptedSpans;
    std::optional<std::int64_t> backfillDurationMs;
    std::optional<SonioxBackfillAbandonReason> backfillKeptReason;
    std::optional<std::int64_t> contextAttached;
    std::optional<std::int64_t> contextLanded;
    bool audioGateRejected = false; // set after construction by the filler

    std::string line() const;
    bool operator==(const SonioxTakeTrace&) const = default;
};

std::string_view toRaw(SonioxTakeTrace::Route value);
template <> std::optional<SonioxTakeTrace::Route> fromRaw<SonioxTakeTrace::Route>(std::string_view raw);

} // namespace scrivet
