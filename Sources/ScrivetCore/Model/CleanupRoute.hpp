#pragma once
// Where a take's clean-up requests run: the backend's enhance function or the edge clean-up
// endpoint, chosen once per take and shared by every clean-up request of the take.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct SonioxRoutingHint;

enum class CleanupHost { supabase, edge };
// "supabase" and "edge", exactly.
std::string_view toRaw(CleanupHost host);
template <> std::optional<CleanupHost> fromRaw<CleanupHost>(std::string_view raw);
void to_json(nlohmann::json& json, const CleanupHost& host);
void from_json(const nlohmann::json& json, CleanupHost& host);

// The statics of CleanupHost.
namespace CleanupHosts {
// The absolute URL of the edge clean-up endpoint (path "/api/enhance"), a constant of the build.
const std::string& edgeEndpoint();
// The routing hint's "cleanup_host" member (null when missing): only the exact string "edge" is
// the edge host; everything else is the backend function.
CleanupHost fromWire(const nlohmann::json* value);
// The hint's host while it holds (expiresAt strictly after now), else the backend function.
CleanupHost resolve(const std::optional<SonioxRoutingHint>& hint, Date now);
} // namespace CleanupHosts

// The clean-up host of one take. It may move once from the edge host to the backend function,
// never back.
//
// Thread safety: every member may be called from any thread.
class CleanupRoute {
public:
    explicit CleanupRoute(CleanupHost host) : host_(host) {}
    CleanupRoute(const CleanupRoute&) = delete;
    CleanupRoute& operator=(const CleanupRoute&) = delete;

    CleanupHost current() const {
        std::lock_guard lock(mutex_);
        return host_;
    }
    void fallBackToSupabase() {
        std::lock_guard lock(mutex_);
        host_ = CleanupHost::supabase;
    }

private:
    mutable std::mutex mutex_;
    CleanupHost host_;
};

} // namespace scrivet
