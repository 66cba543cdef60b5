/*
 * Keeps two maps keyed by take: the storage path each take is uploading to, and the tasks held
 * until they end. Both halves are independent, but `busy` joins them, so a take counts as idle
 * only when it is in neither.
 */
#include "ScrivetMac/Durability/MacDurableClipWork.hpp"

namespace scrivet {

void MacDurableClipWork::uploadStarted(const std::string& takeKey, const std::string& path) {
    uploads_[takeKey] = path;
}

void MacDurableClipWork::uploadEnded(const std::string& takeKey) { uploads_.erase(takeKey); }

// Guards against a late ending: if the take now uploads to "p2", an ending for "p1" leaves the
// entry alone.
void MacDurableClipWork::uploadEnded(const std::string& takeKey, const std::string& path) {
    if (const auto found = uploads_.find(takeKey); found != uploads_.end() && found->second == path)
        uploads_.erase(found);
}

const std::string* MacDurableClipWork::uploadingPath(const std::string& takeKey) const {
    // The pointer refers into the map, so it is dead once the take's entry is erased.
    const auto found = uploads_.find(takeKey);
    return found == uploads_.end() ? nullptr : &found->second;
}

std::set<std::string> MacDurableClipWork::uploadingPaths() const {
    std::set<std::string> paths;
    for (const auto& [take, path] : uploads_) paths.insert(path);
    return paths;
}

void MacDurableClipWork::keepUntilEnded(const std::string& takeKey, MacDurableTaskHandle task) {
    barriers_[takeKey] = std::move(task);
}

MacDurableTaskHandle MacDurableClipWork::takeBarrier(const std::string& takeKey) {
    const auto found = barriers_.find(takeKey);
    if (found == barriers_.end()) return nullptr;
    // Moved out before the erase, so a second call finds nothing and returns null.
    auto barrier = std::move(found->second);
    barriers_.erase(found);
    return barrier;
}

bool MacDurableClipWork::busy(const std::string& takeKey) const {
    return uploads_.contains(takeKey) || barriers_.contains(takeKey);
}

void MacDurableClipWork::cancelBarriers() {
    for (auto& [key, barrier] : barriers_) cancelTask(barrier);
}

void MacDurableClipWork::clear() {
    cancelBarriers();
    barriers_.clear();
    uploads_.clear();
}

} // namespace scrivet
