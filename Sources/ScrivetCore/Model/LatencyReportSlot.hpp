#pragma once
// The process-wide slot of the previous take's latency report: stashed after a take under the
// account's owner key, claimed once by the next clean-up request of the same owner.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace scrivet {

// Thread safety: every member may be called from any thread; one lock serialises them all.
class LatencyReportSlot {
public:
    static constexpr std::size_t maximumReportBytes = 640;
    static constexpr std::string_view reportPrefix = "latency take=";

    LatencyReportSlot() = default;
    LatencyReportSlot(const LatencyReportSlot&) = delete;
    LatencyReportSlot& operator=(const LatencyReportSlot&) = delete;

    // The process's slot, created on first use.
    static LatencyReportSlot& shared();
    // "<userID>:<generation>".
    template <class Generation>
    static std::string ownerKey(std::string_view userID, const Generation& generation) {
        std::ostringstream out;
        out << userID << ':' << generation;
        return out.str();
    }

    // Binds the slot to an owner (or none); a pending report survives only for the same owner.
    void bind(const std::optional<std::string>& owner);
    // Unbinds and drops the report, only when `owner` is the bound one.
    void revoke(const std::string& owner);
    // Keeps the report for the next claim when `owner` is the bound one and the report is a latency
    // line of at most 640 bytes; anything else changes nothing.
    void stash(const std::optional<std::string>& report, const std::optional<std::string>& owner);
    // The pending report of the bound owner; the pending report is dropped in every case.
    std::optional<std::string> claim();
    void invalidate();
    bool isPending() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> owner_;
    std::optional<std::pair<std::string, std::string>> pending_; // (owner, report)
};

} // namespace scrivet
