#include "ScrivetMac/DesignSystem/FrameTimer.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace scrivet {

namespace {

// One started timer's share of the frames.
struct Member {
    std::function<void()> frame;
    bool active = true;
};

// The frames of every started FrameTimer on one clock and queue come from one timer, in one turn of
// the queue: the views they repaint in one window are painted together, once a frame, instead of once
// per timer at phases of their own.
class FrameGrid : public std::enable_shared_from_this<FrameGrid> {
public:
    FrameGrid(Clock& clock, WorkQueue& queue) : clock_(clock), queue_(queue) {}

    static std::shared_ptr<FrameGrid> of(Clock& clock, WorkQueue& queue) {
        // Main thread only, as the timers: no lock.
        static std::vector<std::weak_ptr<FrameGrid>> grids;
        std::erase_if(grids, [](const auto& grid) { return grid.expired(); });
        for (const auto& weak : grids)
            if (auto grid = weak.lock(); &grid->clock_ == &clock && &grid->queue_ == &queue) return grid;
        auto grid = std::make_shared<FrameGrid>(clock, queue);
        grids.push_back(grid);
        return grid;
    }

    void join(std::shared_ptr<Member> member) {
        members_.push_back(std::move(member));
        if (timer_) return;
        const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1 / FrameTimer::framesPerSecond));
        timer_ = clock_.schedule(period, period, queue_, [this] { tick(); });
    }

    void leave(const Member* member) {
        std::erase_if(members_, [&](const auto& each) { return each.get() == member; });
        if (!members_.empty() || !timer_) return;
        timer_->cancel();
        timer_.reset();
    }

private:
    void tick() {
        // A frame may start or stop timers, its own or the last one included: the grid and the members
        // of this frame are held first.
        const auto keep = shared_from_this();
        const auto due = members_;
        for (const auto& member : due)
            if (member->active) member->frame();
    }

    Clock& clock_;
    WorkQueue& queue_;
    std::vector<std::shared_ptr<Member>> members_;
    std::unique_ptr<Clock::Timer> timer_;
};

} // namespace

struct FrameTimer::Impl {
    Clock& clock;
    WorkQueue& queue;
    std::function<void()> frame;
    std::shared_ptr<FrameGrid> grid;     // while started
    std::shared_ptr<Member> member;      // while started
};

FrameTimer::FrameTimer(Clock& clock, WorkQueue& queue, std::function<void()> frame)
    : impl_(std::make_unique<Impl>(Impl{clock, queue, std::move(frame), nullptr, nullptr})) {}

FrameTimer::~FrameTimer() { stop(); }

void FrameTimer::start() {
    if (impl_->member) return;
    impl_->grid = FrameGrid::of(impl_->clock, impl_->queue);
    impl_->member = std::make_shared<Member>(Member{[impl = impl_.get()] { impl->frame(); }});
    impl_->grid->join(impl_->member);
}

void FrameTimer::stop() {
    if (!impl_->member) return;
    impl_->member->active = false;
    impl_->grid->leave(impl_->member.get());
    impl_->member.reset();
    impl_->grid.reset();
}

bool FrameTimer::running() const { return impl_->member != nullptr; }

} // namespace scrivet
