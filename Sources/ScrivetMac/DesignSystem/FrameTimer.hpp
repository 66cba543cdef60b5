#pragma once
// The display frames of animated views: calls `frame` 60 times a second on the injected clock, on the
// given queue (the main queue), while started. All timers started on one clock and queue share the
// frames, called together in one turn of the queue, so that the views of one window are painted once a
// frame. Tests drive it with the manual clock.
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

    // The first frame at the shared frames' next one, at most one period after start(); start() while
    // running changes nothing.
    void start();
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
