#pragma once
// Buffers that ended owners handed back, kept for the next owner: a large buffer every take needs is
// then allocated once instead of afresh per take, which fragments the heap. Holds at most its bound;
// a buffer handed back past it is freed. The giver empties a buffer before handing it back.
// Thread safety: every member may be called from any thread.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace scrivet {

template <class Buffer>
class SparePool {
public:
    explicit SparePool(std::size_t maximumSpares) : maximumSpares_(maximumSpares) {}

    // The spare kept longest that `fits`, if any.
    template <class Fits>
    std::optional<Buffer> take(Fits fits) {
        std::lock_guard lock(lock_);
        const auto match = std::find_if(spares_.begin(), spares_.end(), [&](const Buffer& spare) { return fits(spare); });
        if (match == spares_.end()) return std::nullopt;
        std::optional<Buffer> out(std::move(*match));
        spares_.erase(match);
        return out;
    }
    // Kept while there is room; else freed here.
    void give(Buffer buffer) {
        std::unique_lock lock(lock_);
        if (spares_.size() < maximumSpares_) spares_.push_back(std::move(buffer));
        else lock.unlock(); // `buffer` is freed outside the lock
    }
    std::size_t spareCount() const {
        std::lock_guard lock(lock_);
        return spares_.size();
    }

private:
    const std::size_t maximumSpares_;
    mutable std::mutex lock_;
    std::vector<Buffer> spares_;
};

} // namespace scrivet
