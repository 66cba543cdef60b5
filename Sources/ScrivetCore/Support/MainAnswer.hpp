#pragma once
// A worker's wait for a value that work posted to the main queue hands back. The wait ends with the
// value, or empty once the worker's token stops or the posted work was dropped without setting it
// (its owner gone before it ran): a worker never blocks the main thread's wait for its tasks.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace scrivet {

template <class T>
class MainAnswer {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<T> value;
        bool dropped = false;
    };
    // Shared by the copies of a setter; the last one to go unset ends the wait empty.
    struct Slot {
        explicit Slot(std::shared_ptr<State> state) : state(std::move(state)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            {
                std::lock_guard lock(state->mutex);
                state->dropped = true;
            }
            state->changed.notify_all();
        }
        const std::shared_ptr<State> state;
    };

public:
    // What the posted work carries: set() once, on any thread.
    class Setter {
    public:
        void set(T value) const {
            {
                std::lock_guard lock(slot_->state->mutex);
                if (!slot_->state->value) slot_->state->value = std::move(value);
            }
            slot_->state->changed.notify_all();
        }

    private:
        friend class MainAnswer;
        explicit Setter(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
        std::shared_ptr<Slot> slot_;
    };

    MainAnswer() : state_(std::make_shared<State>()) {}
    // One setter a wait: make it once, before the work is posted.
    Setter setter() const { return Setter(std::make_shared<Slot>(state_)); }
    // The value, or empty when `token` stopped or the setter went unset.
    std::optional<T> wait(const CancelToken& token) const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, token, [this] { return state_->value.has_value() || state_->dropped; });
        return state_->value;
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivet
