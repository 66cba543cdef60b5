/*
 * Builds the log line of a take from whichever optional fields are set, as key=value pairs in a
 * fixed order, and maps the route and abandon reason enums to their names and back. Absent values
 * leave out their key instead of printing a placeholder, so a default trace gives "soniox
 * tier=sonioxContextFree route=cancelled". The name tables are indexed by enum value and must keep
 * the enums' order.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTakeTrace.hpp"

#include <vector>

namespace scrivet {

namespace {
constexpr std::array<std::string_view, 9> abandonNames = {
    "emptyPlan",      "issuanceCompleted", "issuanceDeclined", "connectFailed", "connectTimeout",
    "streamError",    "finishTimeout",     "safetyRejected",   "userCancelled"};
constexpr std::array<std::string_view, 4> routeNames = {"sonioxRealtime", "groqFallback", "groqOnly", "cancelled"};

// The key carries its own "=", and the leading space separates it from the pair before.
void addNumber(std::string& line, std::string_view key, std::int64_t value) {
    line += ' ';
    line += key;
    line += std::to_string(value);
}
} // namespace

std::string_view toRaw(SonioxBackfillAbandonReason value) { return abandonNames[std::size_t(value)]; }
template <> std::optional<SonioxBackfillAbandonReason> fromRaw<SonioxBackfillAbandonReason>(std::string_view raw) {
    // The index found in the names is used on the list of reasons, so both arrays must keep the
    // same order and length.
    for (std::size_t i = 0; i < abandonNames.size(); ++i)
        if (abandonNames[i] == raw) return allSonioxBackfillAbandonReasons[i];
    return std::nullopt;
}

std::string_view toRaw(SonioxTakeTrace::Route value) { return routeNames[std::size_t(value)]; }
template <> std::optional<SonioxTakeTrace::Route> fromRaw<SonioxTakeTrace::Route>(std::string_view raw) {
    for (std::size_t i = 0; i < routeNames.size(); ++i)
        if (routeNames[i] == raw) return SonioxTakeTrace::Route(i);
    return std::nullopt;
}

std::string SonioxTakeTrace::line() const {
    // A second pass that fired but adopted no spans, or has no count, still reports the
    // context-free tier.
    const bool contextual = backfillFired && backfillAdoptedSpans && *backfillAdoptedSpans > 0;
    std::string out = "soniox tier=";
    out += contextual ? contextualTier : tier;
    out += " route=";
    out += toRaw(route);
    if (admissionMs) addNumber(out, "admission_ms=", *admissionMs);
    if (stopToDeliveredMs) addNumber(out, "stop_to_final_ms=", *stopToDeliveredMs);
    if (fallbackReason) {
        out += " fallback=";
        // The audio gate replaces the name of the failure but shows up only when a fallback reason
        // is set as well.
        out += audioGateRejected ? std::string_view("audioGate") : toRaw(*fallbackReason);
    }
    if (skipReason) {
        out += " skip=";
        out += toRaw(*skipReason);
    }
    if (contextAttached) {
        addNumber(out, "ctx_attached=", *contextAttached);
        // A missing landed count prints as 0 here, and without an attached count it is not printed
        // at all.
        addNumber(out, "ctx_landed=", contextLanded.value_or(0));
    }
    // Duration, adopted spans and kept reason are left out unless the pass fired, even if they are
    // set.
    if (backfillFired) {
        out += " backfill=fired";
        if (backfillAdoptedSpans) addNumber(out, "backfill_adopted=", *backfillAdoptedSpans);
        if (backfillDurationMs) addNumber(out, "backfill_ms=", *backfillDurationMs);
        if (backfillKeptReason) {
            out += " backfill_kept=";
            out += toRaw(*backfillKeptReason);
        }
    }
    return out;
}

} // namespace scrivet
