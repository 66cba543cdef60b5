/*
 * Weighs the bytes already stored under a durability root, plus a reserve for the next take,
 * against a budget derived from the volume's capacity. A full assessment asks the volume for its
 * capacity, derives the budget, then walks the root to sum file sizes. The resulting snapshot can
 * be reused later: revalidation queries the capacity again but keeps the snapshot's byte sum, so
 * it skips the walk.
 */
#include "ScrivetCore/Durability/CaptureStorageBudget.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace {
// Stands in for an unreported total; if the available figure is missing too, the volume counts as
// empty and the budget comes to 1 GB.
constexpr std::int64_t fallbackCapacity = 10'000'000'000;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}
} // namespace

// Equality admits. The saturated sum keeps an overflow from wrapping negative and passing as a
// tiny demand.
bool CaptureStorageAdmission::admitted() const {
    return budgetBytes >= saturatingAdd(unresolvedBytes, requiredReserveBytes);
}

// A negative age, as after the clock is set back, counts as stale.
bool CaptureStorageAdmission::isFresh(Date now, double maximumAge) const {
    const double age = std::chrono::duration<double>(now - assessedAt).count();
    return age >= 0 && age <= maximumAge;
}

// With a total of 256 GB and 2.3 GB available, the margin clamps to 2 GB and the budget is the
// remaining 300 MB.
CaptureStorageBudget::Budget CaptureStorageBudget::budgetFor(std::int64_t total, std::int64_t available) {
    const std::int64_t margin = std::clamp<std::int64_t>(total / 20, 512'000'000, 2'000'000'000);
    std::int64_t budget = 0;
    if (total / 10 >= 0) {
        std::int64_t spare;
        // The margin is positive, so only a hugely negative available figure can overflow here,
        // and it yields 0.
        if (__builtin_sub_overflow(available, margin, &spare)) spare = available < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
        budget = std::min({std::max<std::int64_t>(spare, 0), total / 10, absoluteCap});
    }
    return {margin, std::max<std::int64_t>(budget, 0)};
}

std::optional<CaptureStorageAdmission>
CaptureStorageBudget::assessUnlessCancelled(DurableFs& fs, VolumeInfo& volume, const std::filesystem::path& rootURL,
                                            std::int64_t requiredReserveBytes, Date now,
                                            const std::function<bool()>& isCancelled) {
    if (isCancelled()) return std::nullopt;
    const auto capacity = volume.capacity(rootURL);
    if (isCancelled()) return std::nullopt;
    const std::int64_t total = capacity && capacity->total ? *capacity->total : fallbackCapacity;
    const std::int64_t available =
        capacity && capacity->availableForImportantUsage ? *capacity->availableForImportantUsage : total;
    const auto [margin, budget] = budgetFor(total, available);
    std::int64_t sum = 0;
    bool cancelled = false;
    fs.walk(rootURL, [&](const DurableFs::WalkEntry& entry) {
        if (isCancelled()) {
            cancelled = true;
            return false;
        }
        // An entry without a size adds nothing.
        if (entry.isRegularFile)
            sum = saturatingAdd(sum, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         entry.size.value_or(0), std::numeric_limits<std::int64_t>::max())));
        return true;
    });
    // The flag keeps a partial sum from being returned as an assessment.
    if (cancelled || isCancelled()) return std::nullopt;
    return CaptureStorageAdmission{sum, budget, std::max<std::int64_t>(requiredReserveBytes, 0), available, margin, now};
}

CaptureStorageAdmission CaptureStorageBudget::assess(DurableFs& fs, VolumeInfo& volume,
                                                     const std::filesystem::path& rootURL,
                                                     std::int64_t requiredReserveBytes, Date now) {
    return *assessUnlessCancelled(fs, volume, rootURL, requiredReserveBytes, now, [] { return false; });
}

std::optional<CaptureStorageAdmission>
CaptureStorageBudget::validatedPrewarmed(const CaptureStorageAdmission& prewarmed, VolumeInfo& volume,
                                         const std::filesystem::path& rootURL, std::int64_t requiredReserveBytes,
                                         Date now, double maximumAge) {
    const std::int64_t reserve = std::max<std::int64_t>(requiredReserveBytes, 0);
    if (prewarmed.requiredReserveBytes < reserve) return std::nullopt;
    if (!prewarmed.isFresh(now, maximumAge)) return std::nullopt;
    // A fresh refusal is returned as it stands, so callers must still check admitted().
    if (!prewarmed.admitted()) return prewarmed;
    const auto capacity = volume.capacity(rootURL);
    // No fallback capacity here: an incomplete reading yields no answer.
    if (!capacity || !capacity->total || !capacity->availableForImportantUsage) return std::nullopt;
    const auto fresh = budgetFor(*capacity->total, *capacity->availableForImportantUsage);
    if (fresh.budget >= saturatingAdd(prewarmed.unresolvedBytes, reserve)) return prewarmed;
    return std::nullopt;
}

} // namespace scrivet
