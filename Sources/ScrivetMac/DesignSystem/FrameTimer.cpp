#include "ScrivetMac/DesignSystem/FrameTimer.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <chrono>

namespace scrivet {

struct FrameTimer::Impl {
    Clock& clock;
    WorkQueue& queue;
    std::function<void()> frame;
    std::unique_ptr<Clock::Timer> timer;
};

FrameTimer::FrameTimer(Clock& clock, WorkQueue& queue, std::function<void()> frame)
    : impl_(std::make_unique<Impl>(Impl{clock, queue, std::move(frame), nullptr})) {}

FrameTimer::~FrameTimer() { stop(); }

void FrameTimer::start() {
    if (impl_->timer) return;
    const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1 / framesPerSecond));
    impl_->timer = impl_->clock.schedule(period, period, impl_->queue, [impl = impl_.get()] { impl->frame(); });
}

void FrameTimer::stop() {
    if (impl_->timer) impl_->timer->cancel();
    impl_->timer.reset();
}

bool FrameTimer::running() const { return impl_->timer != nullptr; }

} // namespace scrivet
