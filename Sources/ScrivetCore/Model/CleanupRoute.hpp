#pragma once
// Where a take's clean-up requests run: the backend's enhance function or the edge clean-up
// endpoint, chosen once per clean-up and shared by every request of it.

#include <mutex>

namespace scrivet {

enum class CleanupHost { supabase, edge };

// The clean-up host of one clean-up. It may move once from the edge host to the backend function,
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
