#pragma once
// A pointer seam whose moves a test makes: it records whether it runs and how often it was started.
//
// Thread safety: main thread only, as the seam.

#include "Platform/Pointer/PointerMonitor.hpp"

#include <functional>
#include <utility>

namespace scrivet::testing {

class FakePointerMonitor final : public PointerMonitor {
public:
    void start(std::function<void(PointerLocation)> onMove) override {
        onMove_ = std::move(onMove);
        ++starts;
    }
    void stop() override {
        onMove_ = nullptr;
        ++stops;
    }
    bool isRunning() const override { return static_cast<bool>(onMove_); }

    // A move of the pointer: told to the watcher while one runs.
    void move(double x, double y) {
        if (onMove_) onMove_({x, y});
    }

    int starts = 0;
    int stops = 0;

private:
    std::function<void(PointerLocation)> onMove_;
};

} // namespace scrivet::testing
