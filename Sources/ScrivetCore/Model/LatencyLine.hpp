#pragma once
// The per-take latency line ("latency take=… clock=…") assembled from a snapshot of the take's
// latency marks, the previous-take report built from it for the clean-up request's "X-Prev-Latency"
// header, and the one-line rendering of a realtime route decision.

#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct LatencyLine {
    enum class Clock { mono, wall };
    // Wall-clock anchors in milliseconds; with a stop anchor the spans are measured on the wall clock.
    struct WallAnchors {
        std::optional<std::int64_t> stopTappedAtMillis;
        std::optional<std::int64_t> insertDispatchedAtMillis;
        std::optional<std::int64_t> insertedAtMillis; // takes no part in the line
        bool operator==(const WallAnchors&) const = default;
    };
    static constexpr std::int64_t coldIsolateBootThresholdMs = 1000;

    std::optional<std::string> takeID;
    std::optional<TakeLatencyMarks::Route> route;
    std::optional<TakeLatencyMarks::Completion> completion;
    std::optional<TakeLatencyMarks::Effort> effort;
    std::optional<TakeLatencyMarks::Skip> skip;
    std::optional<std::int64_t> stopToEvidenceMs;
    std::optional<std::int64_t> cleanupMs;
    std::optional<std::int64_t> evidenceToInsertMs;
    std::optional<std::int64_t> stopToInsertedMs;
    std::optional<std::int64_t> serverTotalMs;
    std::optional<std::int64_t> bootMs;
    std::optional<bool> cold;
    Clock clock = Clock::mono;

    bool operator==(const LatencyLine&) const = default;

    // A span whose later stage was marked earlier is absent, never negative.
    static LatencyLine assemble(const TakeLatencyMarks::Snapshot& snapshot,
                                const std::optional<WallAnchors>& wall = std::nullopt);
    // "latency take=<id> route=… clock=<mono|wall>", every absent value as "-".
    std::string render() const;
    // The lower-cased id when it is a UUID in its 36-character text form; none otherwise, so that no
    // other identifier reaches the line.
    static std::optional<std::string> opaqueTakeID(std::string_view takeID);
};

namespace PrevLatencyReport {

inline constexpr std::string_view linePrefix = "latency take=";

// Whether the whole summary is a well-formed speculation summary:
// "sp_t=[0-7] sp_h=[0-7] sp_l=N sp_g=N sp_d=N" optionally followed by " sp_x=[0-7] sp_k=N sp_n=0…63",
// with N "-", "0" or a decimal of at most six digits without a leading zero.
bool isSpecGroup(std::string_view summary);

// The line extended with " decision=… platform=<platform> build=<build, negative as 0>", the
// speculation summary when well-formed and " dest=<destination>" when given; none when `line` is
// not a latency line.
std::optional<std::string> render(std::string_view line, const std::optional<SonioxRouteDecision>& decision,
                                  std::string_view platform, std::int64_t build,
                                  const std::optional<std::string>& spec,
                                  const std::optional<TakeDestination>& destination);

} // namespace PrevLatencyReport

namespace SonioxRouteLine {
// "soniox route take=<opaque id or -> decision=… reason=… config=…".
std::string render(std::string_view takeID, const SonioxRouteDecision& decision);
} // namespace SonioxRouteLine

} // namespace scrivet
