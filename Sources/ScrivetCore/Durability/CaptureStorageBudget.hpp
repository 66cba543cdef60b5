#pragma once
// Whether the disk can hold another durable take: the bytes already pending under the durability
// root against the budget the volume grants to pending recordings.

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace scrivet {

struct CaptureStorageAdmission {
    std::int64_t unresolvedBytes = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t requiredReserveBytes = 0;
    std::int64_t availableBytes = 0;
    std::int64_t operatingSystemMarginBytes = 0;
    Date assessedAt{};

    bool admitted() const;
    // 0 <= now − assessedAt <= maximumAge (seconds).
    bool isFresh(Date now, double maximumAge) const;
    bool operator==(const CaptureStorageAdmission&) const = default;
};

// The operations block on the file system and never throw.
namespace CaptureStorageBudget {
inline constexpr std::int64_t absoluteCap = 1'000'000'000;
inline constexpr double maximumPrewarmedAge = 120;

struct Budget {
    std::int64_t margin = 0;
    std::int64_t budget = 0;
};
Budget budgetFor(std::int64_t total, std::int64_t available);

std::optional<CaptureStorageAdmission> assessUnlessCancelled(DurableFs& fs, VolumeInfo& volume,
                                                             const std::filesystem::path& rootURL,
                                                             std::int64_t requiredReserveBytes, Date now,
                                                             const std::function<bool()>& isCancelled);
CaptureStorageAdmission assess(DurableFs& fs, VolumeInfo& volume, const std::filesystem::path& rootURL,
                               std::int64_t requiredReserveBytes, Date now);
std::optional<CaptureStorageAdmission> validatedPrewarmed(const CaptureStorageAdmission& prewarmed, VolumeInfo& volume,
                                                          const std::filesystem::path& rootURL,
                                                          std::int64_t requiredReserveBytes, Date now, double maximumAge);
} // namespace CaptureStorageBudget

} // namespace scrivet
