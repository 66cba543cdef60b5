#pragma once
// The clip work of the durable takes that outlives a take's entry: the storage path of every upload
// in progress, and the clip tasks of deleted takes, kept until they have ended.
//
// Thread safety: main thread only, like the coordinator that owns it.

#include "ScrivetMac/Durability/MacDurableTasks.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace scrivet {

namespace testing {
struct DurableCoordinatorProbe;
}

class MacDurableClipWork {
public:
    // An upload of the take's clip to `path` began.
    void uploadStarted(const std::string& takeKey, const std::string& path);
    // The take's upload ended; with `path`, only when it is the upload in progress.
    void uploadEnded(const std::string& takeKey);
    void uploadEnded(const std::string& takeKey, const std::string& path);
    // The storage path of the take's upload in progress, or null.
    const std::string* uploadingPath(const std::string& takeKey) const;
    // The storage path of every upload in progress.
    std::set<std::string> uploadingPaths() const;

    // A deleted take's clip task, kept until it has ended; `takeBarrier` hands it over once.
    void keepUntilEnded(const std::string& takeKey, MacDurableTaskHandle task);
    MacDurableTaskHandle takeBarrier(const std::string& takeKey);

    // Whether an upload or a kept task of the take is in flight.
    bool busy(const std::string& takeKey) const;
    std::size_t uploadCount() const { return uploads_.size(); }
    std::size_t barrierCount() const { return barriers_.size(); }
    // Cancels every kept task; `clear` forgets everything as well.
    void cancelBarriers();
    void clear();

private:
    friend struct testing::DurableCoordinatorProbe;
    // The storage path of every upload in progress, by take.
    std::map<std::string, std::string> uploads_;
    // The clip tasks of deleted takes, by take.
    std::map<std::string, MacDurableTaskHandle> barriers_;
};

} // namespace scrivet
