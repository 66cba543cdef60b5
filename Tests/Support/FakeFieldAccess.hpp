#pragma once
// A scripted text field for the watched-field seam: the test sets its value (and can make it
// unreadable), fires its value and focus events onto the main queue, and can refuse the process
// lookup or the watch. It writes down the reads, the enabled processes and the live watches.
//
// Thread safety: every member may be called from any thread.

#include "Platform/Accessibility/FieldAccess.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::testing {

class FakeFieldAccess final : public FieldAccess {
public:
    std::optional<std::string> value;      // absent: unreadable
    std::optional<std::int32_t> processID = 4242; // absent: the lookup fails
    bool canWatch = true;

    void setValue(std::optional<std::string> next, bool notify = true) {
        {
            std::lock_guard lock(mutex_);
            value = std::move(next);
        }
        if (notify) fire(Event::valueChanged);
    }
    // Posts `event` to every live watch's main queue.
    void fire(Event event) {
        std::vector<std::shared_ptr<Registration>> live;
        {
            std::lock_guard lock(mutex_);
            live = watches_;
        }
        for (const auto& registration : live)
            registration->queue->post([registration, event] {
                if (registration->active) registration->onEvent(event);
            });
    }
    std::size_t liveWatches() const {
        std::lock_guard lock(mutex_);
        return watches_.size();
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::vector<std::int32_t> enabled() const {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

    std::optional<std::string> readValue(const AccessibilityElement&, Duration) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return value;
    }
    std::optional<std::int32_t> pid(const AccessibilityElement&, Duration) override {
        std::lock_guard lock(mutex_);
        return processID;
    }
    void enableAppAccessibility(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        enabled_.push_back(pid);
    }
    std::unique_ptr<Watch> watch(const AccessibilityElementRef&, std::int32_t, MainQueue& mainQueue,
                                 std::function<void(Event)> onEvent) override {
        std::lock_guard lock(mutex_);
        if (!canWatch) return nullptr;
        auto registration = std::make_shared<Registration>();
        registration->queue = &mainQueue;
        registration->onEvent = std::move(onEvent);
        watches_.push_back(registration);
        return std::make_unique<Handle>(*this, registration);
    }

private:
    struct Registration {
        MainQueue* queue = nullptr;
        std::function<void(Event)> onEvent;
        bool active = true; // touched on the main queue only
    };
    class Handle final : public Watch {
    public:
        Handle(FakeFieldAccess& owner, std::shared_ptr<Registration> registration)
            : owner_(owner), registration_(std::move(registration)) {}
        ~Handle() override {
            registration_->active = false;
            std::lock_guard lock(owner_.mutex_);
            std::erase(owner_.watches_, registration_);
        }

    private:
        FakeFieldAccess& owner_;
        std::shared_ptr<Registration> registration_;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> watches_;
    std::vector<std::int32_t> enabled_;
    int reads_ = 0;
};

} // namespace scrivet::testing
