#pragma once
// Watches the active input for runs of exact zeros (a muted or gated device): asks for a recovery
// after every second of zeros and gives up after six.
//
// Thread safety: a plain value; the capture engine keeps it on its sample queue.

#include <cstdint>

namespace scrivet {

struct ZeroRunDetector {
    enum class Action { none, recover, fail };

    std::int64_t recoverEvery = 16'000; // 1 s
    std::int64_t failAfter = 96'000;    // 6 s
    std::int64_t run = 0;
    std::int64_t nextRecoverAt = 16'000;
    bool didFail = false;

    Action ingest(bool allZero, std::int64_t count) {
        if (!allZero) {
            run = 0;
            nextRecoverAt = recoverEvery;
            didFail = false;
            return Action::none;
        }
        run += count;
        if (!didFail && run >= failAfter) {
            didFail = true;
            return Action::fail;
        }
        if (run < nextRecoverAt) return Action::none;
        while (nextRecoverAt <= run) nextRecoverAt += recoverEvery;
        return didFail ? Action::none : Action::recover;
    }

    void reset() { *this = ZeroRunDetector{}; }
};

} // namespace scrivet
