#pragma once
// The display frames of animated views: a 60 Hz timer on the injected clock that calls `frame` on the
// given queue (the main queue) while started. Tests drive it with the manual clock.
//
// Thread safety: main thread only; `frame` runs on the queue given.

#include <functional>
#include <memory>

namespace scrivet {

class Clock;
class WorkQueue;

class FrameTimer {
public:
    static constexpr double framesPerSecond = 60;

    FrameTimer(Clock& clock, WorkQueue& queue, std::function<void()> frame);
    ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    // The first frame one period after start(); start() while running changes nothing.
    void start();
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
