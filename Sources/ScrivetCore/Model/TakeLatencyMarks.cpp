/*
 * Keeps one take's latency facts in an array of atomic cells, where zero means unset and the first
 * non-zero write stays. Stage ticks, categories and server durations all pass through one
 * compare-and-swap helper, so racing writers need no lock and later ones get false. Snapshots turn
 * the cells back into optionals, and wall-clock times are converted to and from ticks through the
 * take's pair of origins. The descriptive properties are separate: they sit behind a mutex and can
 * be replaced at will.
 */
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"

#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

using LatencyInstrumentation::Stage;

namespace {
// Cells 0 to 17 belong to the stages, indexed by enumerator value, so these start at 18. A new
// stage would collide with routeCell unless these numbers, stageCount and cellCount (25, one past
// emissionCell) move with it.
constexpr std::size_t routeCell = 18;
constexpr std::size_t completionCell = 19;
constexpr std::size_t effortCell = 20;
constexpr std::size_t skipCell = 21;
constexpr std::size_t serverTotalCell = 22;
constexpr std::size_t isolateBootCell = 23;
constexpr std::size_t emissionCell = 24;

// Turns a cell back into an enumerator. The enums start at 1, so an unset cell gives none; `last`
// must be the highest enumerator, such as 4 for Completion, or valid values above it are dropped.
template <class E>
std::optional<E> decoded(std::uint64_t raw, std::uint64_t last) {
    if (raw < 1 || raw > last) return std::nullopt;
    return static_cast<E>(raw);
}
} // namespace

std::string_view toRaw(TakeDestination destination) {
    switch (destination) {
    case TakeDestination::field: return "field";
    case TakeDestination::slate: return "slate";
    case TakeDestination::none: return "none";
    }
    // Reached only by a value outside the enumerators.
    return "none";
}

TakeLatencyMarks::TakeLatencyMarks(const std::string& takeID, std::uint64_t originNanos, std::int64_t originWallMillis)
    : takeID_(Text::lowercased(takeID)), originNanos_(originNanos), originWallMillis_(originWallMillis),
      slots_(std::make_unique<std::atomic<std::uint64_t>[]>(cellCount)) {
    for (std::size_t i = 0; i < cellCount; ++i) slots_[i].store(0);
}

// The strong exchange does not fail spuriously, so false means the cell already held a value.
// Callers must not pass 0: it would report success yet leave the cell unset for the next writer.
bool TakeLatencyMarks::write(std::size_t cell, std::uint64_t value) {
    std::uint64_t unset = 0;
    return slots_[cell].compare_exchange_strong(unset, value);
}

// A tick of 0 would look unset, so it becomes 1 at the cost of one nanosecond.
bool TakeLatencyMarks::mark(Stage stage, std::uint64_t tickNanos) {
    return write(static_cast<std::size_t>(stage), std::max<std::uint64_t>(tickNanos, 1));
}

// Converts a wall-clock time to a tick on the take's monotonic scale. With origins of 1,000 ms and
// 5,000,000 ns, a wall time of 1,250 ms is 250 ms later and is stored as 255,000,000.
bool TakeLatencyMarks::markWallMillis(Stage stage, std::int64_t wallMillis) {
    // A time before the origin would wrap to a huge unsigned offset, so it is refused and the cell
    // stays free for a later mark.
    if (wallMillis < originWallMillis_) return false;
    // Subtracting as unsigned avoids signed overflow when the two times lie far apart.
    const std::uint64_t offset =
        (static_cast<std::uint64_t>(wallMillis) - static_cast<std::uint64_t>(originWallMillis_)) * 1'000'000ULL;
    return mark(stage, originNanos_ + offset);
}

std::optional<std::uint64_t> TakeLatencyMarks::tick(Stage stage) const {
    const std::uint64_t value = read(static_cast<std::size_t>(stage));
    if (value == 0) return std::nullopt;
    return value;
}

bool TakeLatencyMarks::recordRoute(Route route) { return write(routeCell, static_cast<std::uint64_t>(route)); }
bool TakeLatencyMarks::recordCompletion(Completion completion) {
    return write(completionCell, static_cast<std::uint64_t>(completion));
}
bool TakeLatencyMarks::recordEffort(Effort effort) { return write(effortCell, static_cast<std::uint64_t>(effort)); }
bool TakeLatencyMarks::recordSkip(Skip skip) { return write(skipCell, static_cast<std::uint64_t>(skip)); }

// Stored plus one so that a real 0 ms differs from an unset cell: 0 becomes 1 and 120 becomes 121.
// snapshot() takes the one off again.
bool TakeLatencyMarks::recordServerTotalMs(std::int64_t milliseconds) {
    if (milliseconds < 0) return false;
    return write(serverTotalCell, static_cast<std::uint64_t>(milliseconds) + 1);
}

bool TakeLatencyMarks::recordIsolateBootMs(std::int64_t milliseconds) {
    if (milliseconds < 0) return false;
    return write(isolateBootCell, static_cast<std::uint64_t>(milliseconds) + 1);
}

// An absent duration or another effort text leaves its cell open for a later record.
void TakeLatencyMarks::recordServerTiming(const EnhanceServerTiming& timing) {
    if (timing.totalMs) recordServerTotalMs(*timing.totalMs);
    if (timing.isolateBootMs) recordIsolateBootMs(*timing.isolateBootMs);
    if (timing.effort == "low") recordEffort(Effort::low);
    if (timing.effort == "medium") recordEffort(Effort::medium);
}

// Of several threads racing to emit, exactly one gets true. Nothing resets the cell, so the claim
// lasts as long as the object.
bool TakeLatencyMarks::claimEmission() { return write(emissionCell, 1); }
bool TakeLatencyMarks::hasClaimedEmission() const { return read(emissionCell) != 0; }

// These fill the cells for good: a route or completion recorded afterwards is refused, so real
// values must come first.
void TakeLatencyMarks::applyTerminalDefaults() {
    recordRoute(Route::groq);
    recordCompletion(Completion::absent);
}

// Cells are loaded one by one without a lock, so a mark made meanwhile may or may not appear.
TakeLatencyMarks::Snapshot TakeLatencyMarks::snapshot() const {
    Snapshot snapshot;
    snapshot.takeID = takeID_;
    snapshot.originNanos = originNanos_;
    snapshot.originWallMillis = originWallMillis_;
    for (std::size_t i = 0; i < LatencyInstrumentation::stageCount; ++i)
        if (const std::uint64_t value = read(i); value != 0) snapshot.ticks[static_cast<Stage>(i)] = value;
    // The second argument is the enum's highest value and must grow with it.
    snapshot.route = decoded<Route>(read(routeCell), 2);
    snapshot.completion = decoded<Completion>(read(completionCell), 4);
    snapshot.effort = decoded<Effort>(read(effortCell), 3);
    snapshot.skip = decoded<Skip>(read(skipCell), 4);
    // A cell holds milliseconds + 1, so it never exceeds INT64_MAX + 1.
    if (const std::uint64_t total = read(serverTotalCell); total != 0)
        snapshot.serverTotalMs = static_cast<std::int64_t>(total - 1);
    if (const std::uint64_t boot = read(isolateBootCell); boot != 0)
        snapshot.isolateBootMs = static_cast<std::int64_t>(boot - 1);
    return snapshot;
}

std::optional<std::int64_t> TakeLatencyMarks::Snapshot::wallMillis(Stage stage) const {
    auto found = ticks.find(stage);
    if (found == ticks.end()) return std::nullopt;
    // A tick before the origin does not arise (every party marks after it); it is taken as the origin.
    const std::uint64_t elapsed = found->second >= originNanos ? found->second - originNanos : 0;
    // Division drops part milliseconds: 250,999,999 ns elapsed adds 250 ms.
    return originWallMillis + static_cast<std::int64_t>(elapsed / 1'000'000ULL);
}

// The getters return copies, so the caller holds no reference into guarded state once the lock is
// released.
std::optional<SonioxRouteDecision> TakeLatencyMarks::routeDecision() const {
    std::lock_guard lock(routeLock_);
    return routeDecision_;
}
// Unlike the cells, these properties take the last write, and passing none clears an optional one.
// Each call locks separately, so two properties read in turn may come from different moments.
void TakeLatencyMarks::setRouteDecision(std::optional<SonioxRouteDecision> decision) {
    std::lock_guard lock(routeLock_);
    routeDecision_ = std::move(decision);
}
std::optional<std::string> TakeLatencyMarks::ownerKey() const {
    std::lock_guard lock(routeLock_);
    return ownerKey_;
}
void TakeLatencyMarks::setOwnerKey(std::optional<std::string> key) {
    std::lock_guard lock(routeLock_);
    ownerKey_ = std::move(key);
}
std::optional<std::string> TakeLatencyMarks::specGroup() const {
    std::lock_guard lock(routeLock_);
    return specGroup_;
}
void TakeLatencyMarks::setSpecGroup(std::optional<std::string> group) {
    std::lock_guard lock(routeLock_);
    specGroup_ = std::move(group);
}
std::optional<TakeDestination> TakeLatencyMarks::destination() const {
    std::lock_guard lock(routeLock_);
    return destination_;
}
void TakeLatencyMarks::setDestination(std::optional<TakeDestination> destination) {
    std::lock_guard lock(routeLock_);
    destination_ = destination;
}
bool TakeLatencyMarks::awaitsKeyboardReport() const {
    std::lock_guard lock(routeLock_);
    return awaitsKeyboardReport_;
}
void TakeLatencyMarks::setAwaitsKeyboardReport(bool awaits) {
    std::lock_guard lock(routeLock_);
    awaitsKeyboardReport_ = awaits;
}

} // namespace scrivet
