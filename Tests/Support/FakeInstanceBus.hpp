#pragma once
// The single-instance seam over a script of peers that come and go on a manual clock.

#include "Platform/Instance/InstanceBus.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace scrivet::testsupport {

// Thread safety: any thread (the hand-off runs on a thread of its own while the test moves the clock).
class FakeInstanceBus final : public InstanceBus {
public:
    struct ScriptedPeer {
        InstancePeer peer;
        // Virtual time since the fake was made at which the copy ends; absent: it stays.
        std::optional<std::chrono::milliseconds> endsAfter;
    };

    FakeInstanceBus(const Clock& clock, std::vector<ScriptedPeer> script)
        : clock_(clock), start_(clock.uptimeNanos()), script_(std::move(script)) {}

    std::vector<InstancePeer> peers() override {
        std::vector<InstancePeer> live;
        const auto now = elapsed();
        for (const auto& scripted : script_)
            if (!scripted.endsAfter || now < *scripted.endsAfter) live.push_back(scripted.peer);
        std::lock_guard lock(mutex_);
        listedAt_.push_back(now);
        return live;
    }

    bool handOff(const InstanceRequest& request) override {
        std::lock_guard lock(mutex_);
        handedOff_.push_back(request);
        return answerHandOff;
    }

    void markTerminating() override {
        std::lock_guard lock(mutex_);
        ++markedTerminating_;
    }

    std::vector<std::chrono::milliseconds> listedAt() const {
        std::lock_guard lock(mutex_);
        return listedAt_;
    }
    std::vector<InstanceRequest> handedOff() const {
        std::lock_guard lock(mutex_);
        return handedOff_;
    }
    int markedTerminating() const {
        std::lock_guard lock(mutex_);
        return markedTerminating_;
    }

    // What handOff answers: false when no copy serves any more.
    bool answerHandOff = true;

private:
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(clock_.uptimeNanos() - start_));
    }

    const Clock& clock_;
    const std::uint64_t start_;
    const std::vector<ScriptedPeer> script_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> listedAt_;
    std::vector<InstanceRequest> handedOff_;
    int markedTerminating_ = 0;
};

} // namespace scrivet::testsupport
