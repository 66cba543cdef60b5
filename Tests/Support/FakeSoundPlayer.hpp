#pragma once
// A sound player that records every (name, volume) it is asked to play, in order, from any thread.

#include "Platform/Sound/SoundPlayer.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::testsupport {

class FakeSoundPlayer final : public SoundPlayer {
public:
    struct Played {
        std::string name;
        float volume = 0;
        bool operator==(const Played&) const = default;
    };

    void play(std::string_view name, float volume) override {
        std::lock_guard lock(mutex_);
        played_.push_back({std::string(name), volume});
    }

    std::vector<Played> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }
    // The names alone, in order.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& p : played_) names.push_back(p.name);
        return names;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        played_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Played> played_;
};

} // namespace scrivet::testsupport
