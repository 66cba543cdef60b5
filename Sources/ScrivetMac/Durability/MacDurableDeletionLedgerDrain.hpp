#pragma once
// The deletion ledger's drain, as the durable take coordinator keeps it: whether a pass runs, and
// the deleted takes whose writers are still being retired (no pass carries their delete to the
// server before their local data is gone).
//
// Thread safety: main thread only, like the coordinator that owns it.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace scrivet {

namespace testing {
struct DurableCoordinatorProbe;
}

class MacDurableDeletionLedgerDrain {
public:
    bool running() const { return running_; }
    void started() { running_ = true; }
    void ended() { running_ = false; }

    // A deleted take's writers are being retired; their retirement ended (false when the take was
    // not being retired, after a sign-out say).
    void retiring(const std::string& takeKey) { retiring_.insert(takeKey); }
    bool retired(const std::string& takeKey) { return retiring_.erase(takeKey) > 0; }
    bool isRetiring(const std::string& takeKey) const { return retiring_.contains(takeKey); }
    std::size_t retiringCount() const { return retiring_.size(); }

    // The owner's takes the ledger of `rootURL` still owes a server delete, ascending, without
    // those being retired.
    std::vector<std::string> candidates(const std::filesystem::path& rootURL, const std::string& ownerID) const;
    // Forgets the takes being retired (the sign-out).
    void clear() { retiring_.clear(); }

private:
    friend struct testing::DurableCoordinatorProbe;
    bool running_ = false;
    std::set<std::string> retiring_;
};

} // namespace scrivet
