#pragma once
// What a clean-up answer's headers say about the server's own work: its total time, the effort it
// chose and the boot time of the server's isolate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct EnhanceServerTiming {
    std::optional<std::int64_t> totalMs;
    std::optional<std::string> effort; // "low" or "medium"
    std::optional<std::int64_t> isolateBootMs;

    bool isEmpty() const { return !totalMs && !effort && !isolateBootMs; }
    bool operator==(const EnhanceServerTiming&) const = default;

    // Reads the values of "Server-Timing" (the "total" metric's duration, rounded), "X-Cleanup-Effort"
    // (trimmed, lower-cased, kept only when "low" or "medium") and "X-Isolate-Boot" (trimmed, a decimal
    // integer with an optional sign). Anything unreadable reads as absent; never fails.
    static EnhanceServerTiming parse(const std::optional<std::string>& serverTiming,
                                     const std::optional<std::string>& cleanupEffort,
                                     const std::optional<std::string>& isolateBoot);
};

// The realtime session whose completion rides on a clean-up request.
struct SonioxSessionRef {
    std::string takeId;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> localDay;
    std::optional<std::string> contextClassification;
    bool operator==(const SonioxSessionRef&) const = default;
};

} // namespace scrivet
