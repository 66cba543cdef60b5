#pragma once
// The per-take lock-free latency marks from which the take's latency line is built: one
// monotonic tick per stage and a few categorical facts, each written at most once (the first
// writer wins), and the one-time claim of the line's emission.

#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct EnhanceServerTiming;

// Where the take's text went (the core's own, not the controller's).
enum class TakeDestination { field, slate, none };
std::string_view toRaw(TakeDestination destination);

// Thread safety: every member may be called from any thread. The cells are written by
// compare-and-swap from 0 without a lock; the descriptive properties sit behind their own lock.
class TakeLatencyMarks {
public:
    enum class Route : std::uint64_t { soniox = 1, groq = 2 };
    enum class Completion : std::uint64_t { piggyback = 1, completeFirst = 2, claim = 3, absent = 4 };
    enum class Effort : std::uint64_t { low = 1, medium = 2, skip = 3 };
    enum class Skip : std::uint64_t { notSkipped = 1, short3 = 2, spelled = 3, other = 4 };

    struct Snapshot {
        std::string takeID;
        std::uint64_t originNanos = 0;
        std::int64_t originWallMillis = 0;
        std::map<LatencyInstrumentation::Stage, std::uint64_t> ticks; // only the stages marked
        std::optional<Route> route;
        std::optional<Completion> completion;
        std::optional<Effort> effort;
        std::optional<Skip> skip;
        std::optional<std::int64_t> serverTotalMs;
        std::optional<std::int64_t> isolateBootMs;
        // originWallMillis + (tick - originNanos) / 1,000,000, truncated; none without a tick.
        std::optional<std::int64_t> wallMillis(LatencyInstrumentation::Stage stage) const;
        bool operator==(const Snapshot&) const = default;
    };

    static constexpr std::size_t cellCount = 25;

    TakeLatencyMarks(const std::string& takeID, std::uint64_t originNanos, std::int64_t originWallMillis);
    TakeLatencyMarks(const TakeLatencyMarks&) = delete;
    TakeLatencyMarks& operator=(const TakeLatencyMarks&) = delete;

    const std::string& takeID() const { return takeID_; }
    std::uint64_t originNanos() const { return originNanos_; }
    std::int64_t originWallMillis() const { return originWallMillis_; }

    // Each record returns true when this call wrote the cell; false when it was set already or the
    // input was refused.
    bool mark(LatencyInstrumentation::Stage stage, std::uint64_t tickNanos); // a tick below 1 is stored as 1
    bool markWallMillis(LatencyInstrumentation::Stage stage, std::int64_t wallMillis);
    std::optional<std::uint64_t> tick(LatencyInstrumentation::Stage stage) const;
    bool recordRoute(Route route);
    bool recordCompletion(Completion completion);
    bool recordEffort(Effort effort);
    bool recordSkip(Skip skip);
    bool recordServerTotalMs(std::int64_t milliseconds);
    bool recordIsolateBootMs(std::int64_t milliseconds);
    // A clean-up answer's timing: its total and boot times, and an effort of "low" or "medium";
    // each first-wins like the cells it writes.
    void recordServerTiming(const EnhanceServerTiming& timing);
    bool claimEmission();
    bool hasClaimedEmission() const;
    // Route groq and completion absent, each only when nobody recorded one.
    void applyTerminalDefaults();
    Snapshot snapshot() const;

    std::optional<SonioxRouteDecision> routeDecision() const;
    void setRouteDecision(std::optional<SonioxRouteDecision> decision);
    std::optional<std::string> ownerKey() const;
    void setOwnerKey(std::optional<std::string> key);
    std::optional<std::string> specGroup() const;
    void setSpecGroup(std::optional<std::string> group);
    std::optional<TakeDestination> destination() const;
    void setDestination(std::optional<TakeDestination> destination);
    bool awaitsKeyboardReport() const;
    void setAwaitsKeyboardReport(bool awaits);

private:
    bool write(std::size_t cell, std::uint64_t value);
    std::uint64_t read(std::size_t cell) const { return slots_[cell].load(); }

    const std::string takeID_;
    const std::uint64_t originNanos_;
    const std::int64_t originWallMillis_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;

    mutable std::mutex routeLock_;
    std::optional<SonioxRouteDecision> routeDecision_;
    std::optional<std::string> ownerKey_;
    std::optional<std::string> specGroup_;
    std::optional<TakeDestination> destination_;
    bool awaitsKeyboardReport_ = false;
};

} // namespace scrivet
